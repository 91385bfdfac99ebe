// The second text source: the included HEX entry of a special updater, a
// memory buffer with its own line rules, read when the upload says so.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>

#include <string>
#include <vector>

#include "image/hex_file.h"
#include "image/hex_text_source.h"
#include "image/firmware_source.h"

namespace {

// Calls ReadLine until it returns false and copies each view into an owned string, so the result
// stays valid after the source is gone.
std::vector<std::string> Lines(CHexTextSource& source) {
  std::vector<std::string> lines;
  std::string_view text;
  while (source.ReadLine(text)) lines.emplace_back(text);
  return lines;
}

// The string's bytes are passed as unsigned bytes with their full length, so embedded NUL bytes
// reach the source.
std::vector<std::string> MemoryLines(const std::string& bytes) {
  CHexMemorySource source(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return Lines(source);
}

// Writes the bytes to an anonymous temporary file and rewinds it, so the file source reads from
// the first byte; without the rewind it would start at the end and see no lines.
std::vector<std::string> FileLines(const std::string& bytes) {
  std::FILE* file = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  CHexFileSource source(file);
  auto lines = Lines(source);
  std::fclose(file);
  return lines;
}

// name labels the case through PrintTo and the generated test name; bytes is the raw input and
// lines the split both sources must give.
struct TSplitCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

void PrintTo(const TSplitCase& c, std::ostream* os) { *os << c.name; }

// The builder checks a firmware as a file and the updater reads it as its
// entry: one set of rules, or a file the builder accepts fails in the updater.
class SplitCases : public ::testing::TestWithParam<TSplitCase> {};

// The same bytes go through the memory source and the file source, and each must give exactly the
// expected lines.
TEST_P(SplitCases, FileAndEntrySplitAlike) {
  EXPECT_EQ(MemoryLines(GetParam().bytes), GetParam().lines);
  EXPECT_EQ(FileLines(GetParam().bytes), GetParam().lines);
}

// 254 characters is the longest line passed whole: in CutAt254 a line of 256 characters before its
// LF comes out as these 254 and then "bc".
const std::string k254(254, 'a');

// A last line without LF still counts, CR ends a line only right before LF, a final LF adds no
// empty line, and empty input gives no lines at all.
INSTANTIATE_TEST_SUITE_P(
    HexTextSource, SplitCases,
    ::testing::Values(
        TSplitCase{"LineFeeds", "ab\ncd\n", {"ab", "cd"}},
        TSplitCase{"LastLineWithoutLineFeed", "ab\ncd", {"ab", "cd"}},
        TSplitCase{"CrLf", "ab\r\ncd\r\n", {"ab", "cd"}},
        TSplitCase{"LoneCrStaysInTheLine", "ab\rzz\ncd\n", {"ab\rzz", "cd"}},
        TSplitCase{"EmptyLines", "\n\r\nx\n", {"", "", "x"}},
        TSplitCase{"NulStaysInTheLineForTheReaderToRefuse", std::string("ab\nc\0d\nef\n", 10),
                   {"ab", std::string("c\0d", 3), "ef"}},
        TSplitCase{"CutAt254", k254 + "bc\n", {k254, "bc"}},
        // CR LF is one line end in both: a 253-character record fits.
        TSplitCase{"253PlusCrLf", std::string(253, 'a') + "\r\nb", {std::string(253, 'a'), "b"}},
        TSplitCase{"Empty", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// NulAt is 0 when a line has no NUL and otherwise counts from 1: in "x\0" the NUL sits at index 1
// and is reported as 2. LineCut holds only for the line that was cut, not for its remainder "b".
TEST(HexTextSource, TellsACutLineAndWhereANulStands) {
  const std::string bytes = k254 + "b\n" + std::string("x\0", 2) + "\n";
  CHexMemorySource source(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  std::string_view text;
  ASSERT_TRUE(source.ReadLine(text));
  EXPECT_TRUE(source.LineCut());
  ASSERT_TRUE(source.ReadLine(text));
  EXPECT_FALSE(source.LineCut());
  EXPECT_EQ(source.NulAt(), 0u);
  ASSERT_TRUE(source.ReadLine(text));
  EXPECT_EQ(source.NulAt(), 2u);
}

// The updater's own firmware: the entry's text, read as the memory source
// splits it, and never a disk file of the same name.
TFirmwareSource Entry(const std::string& name, const std::string& text) {
  // The entry holds a copy of the text's bytes under the given name.
  return TFirmwareSource::Included(name, std::vector<std::uint8_t>(text.begin(), text.end()));
}

TEST(IncludedFirmware, ReadsTheEntryNotAFileOfTheSameName) {
  // The process id in the folder name keeps concurrent runs of the test from sharing a folder.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("included_fw_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path same = dir / "200114b_fw.hex";
  // The disk file holds 0x55 at address 0, while the entry under the same path holds 0x41, so byte
  // 0 shows which one was read.
  std::ofstream(same) << ":0100000055AA\n:00000001FF\n";
  THexFile image(0x100);
  ASSERT_EQ(LoadFirmware(image, Entry(same.string(), ":0100000041BE\r\n:01001000AA45\r\n:00000001FF\r\n")), 0)
      << image.errorText;
  EXPECT_EQ(image.data[0], 0x41);
  EXPECT_EQ(image.data[0x10], 0xAA);
  EXPECT_GT(image.usedPages, 0) << "the page map is built as after LoadHex";
  // Constructed from a path, the source reads the disk file, so the same image now gets 0x55.
  ASSERT_EQ(LoadFirmware(image, TFirmwareSource(same)), 0) << image.errorText;
  EXPECT_EQ(image.data[0], 0x55) << "a file source reads the file";
  std::filesystem::remove_all(dir);
}

// What the builder checked as a file is what the updater reads from its entry:
// the same result, the same message, the same image.
TEST(IncludedFirmware, EntryReadsAsTheFileItWasBuiltFrom) {
  // 0x79 data bytes give 1 + 8 + 242 + 2 = 253 characters; the sum starts with the count, because
  // the address and type bytes are zero. Traced: 0x79 + 121 × 0x22 = 0x108B, low byte 0x8B,
  // checksum 0x100 − 0x8B = 0x75.
  std::string record253 = ":79000000";
  unsigned sum = 0x79;
  for (int k = 0; k < 0x79; ++k, sum += 0x22) record253 += "22";
  char checksum[3];
  std::snprintf(checksum, sizeof checksum, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  record253 += checksum;
  ASSERT_EQ(record253.size(), 253u);
  // A 253-character record with CR LF, leading bytes and a space before the colon, a lone CR
  // followed by junk, a NUL after the first line, and a 300-character line without any line end.
  const std::string texts[] = {
      record253 + "\r\n:00000001FF\r\n",
      "\xEF\xBB\xBF :0100000041BE\r\n:00000001FF\r\n",
      ":0100000041BE\rjunk\n:00000001FF\n",
      std::string(":0100000041BE\n\0:00000001FF\n", 27),
      std::string(300, 'x'),
  };
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("entry_as_file_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    // Binary mode keeps CR, LF and NUL bytes exactly as they are in the entry.
    std::ofstream(dir / "200114b_fw.hex", std::ios::binary) << text;
    THexFile fromFile(0x100), fromEntry(0x100);
    const int fileResult = fromFile.LoadHex(dir / "200114b_fw.hex");
    EXPECT_EQ(LoadFirmware(fromEntry, Entry("200114b_fw.hex", text)), fileResult);
    // The error texts are compared only on failure, but the image bytes below are compared in
    // every case.
    if (fileResult != 0) {
      EXPECT_STREQ(fromEntry.errorText, fromFile.errorText);
    }
    EXPECT_TRUE(std::equal(fromFile.data.get(), fromFile.data.get() + 0x100, fromEntry.data.get()));
  }
  THexFile image(0x100);
  ASSERT_EQ(LoadFirmware(image, Entry("200114b_fw.hex", texts[0])), 0) << image.errorText;
  // 121 data bytes from address 0 end at 0x78.
  EXPECT_EQ(image.data[0x78], 0x22);
  std::filesystem::remove_all(dir);
}

// The blank second line fails at its first character, the NUL adds a second line to the message,
// and the two S1 records differ only in their checksum byte.
TEST(IncludedFirmware, EntryLineRulesApplyToTheRead) {
  struct {
    std::string text;
    const char* error;
  } cases[] = {
      {":0100000041BE\r\n\r\n:00000001FF\r\n", "LoadHex: Error in file (line:2, char:1) !"},
      {std::string(":0100000041BE\n\0:00000001FF\n", 27),
       "LoadHex: Error in file (line:2, char:1) !\na NUL byte: this is no HEX or S-record text"},
      {"S104000041BA\r\nS104000041BB\r\n", "LoadHex: Checksum error (line:2) !"},
  };
  for (const auto& c : cases) {
    THexFile image(0x100);
    EXPECT_EQ(LoadFirmware(image, Entry("200114b_fw.hex", c.text)), 1);
    EXPECT_STREQ(image.errorText, c.error);
  }
}

TEST(IncludedFirmware, EntryThatCannotBeReadIsReportedAsDamage) {
  THexFile image(0x100);
  // With no bytes at all, the load fails with the memory message and a second line that names the
  // entry.
  EXPECT_EQ(LoadFirmware(image, TFirmwareSource::Included("200114b_fw.hex", std::nullopt)), 1);
  EXPECT_STREQ(image.errorText,
               "LoadHex: Not enought memory !\nthe included entry 200114b_fw.hex is damaged: its stored bytes do not "
               "unpack");
}

}  // namespace
