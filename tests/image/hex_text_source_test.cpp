// The second text source: the included HEX entry of a special updater, a
// memory buffer with its own line rules, read when the upload says so.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>

#include <string>
#include <vector>

#include "image/hex_file.h"
#include "image/hex_text_source.h"
#include "image/firmware_source.h"

namespace {

std::vector<std::string> Lines(CHexTextSource& source) {
  std::vector<std::string> lines;
  std::string_view text;
  while (source.ReadLine(text)) lines.emplace_back(text);
  return lines;
}

std::vector<std::string> MemoryLines(const std::string& bytes) {
  CHexMemorySource source(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return Lines(source);
}

std::vector<std::string> FileLines(const std::string& bytes) {
  std::FILE* file = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  CHexFileSource source(file);
  auto lines = Lines(source);
  std::fclose(file);
  return lines;
}

struct TSplitCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> memory;  // lines of the included entry
  std::vector<std::string> file;    // lines of a disk file
};

void PrintTo(const TSplitCase& c, std::ostream* os) { *os << c.name; }

class SplitCases : public ::testing::TestWithParam<TSplitCase> {};

TEST_P(SplitCases, SplitsByTheSourcesRules) {
  EXPECT_EQ(MemoryLines(GetParam().bytes), GetParam().memory);
  EXPECT_EQ(FileLines(GetParam().bytes), GetParam().file);
}

const std::string k254(254, 'a');

INSTANTIATE_TEST_SUITE_P(
    HexTextSource, SplitCases,
    ::testing::Values(
        TSplitCase{"LineFeeds", "ab\ncd\n", {"ab", "cd"}, {"ab", "cd"}},
        TSplitCase{"LastLineWithoutLineFeed", "ab\ncd", {"ab", "cd"}, {"ab", "cd"}},
        TSplitCase{"CrLf", "ab\r\ncd\r\n", {"ab", "cd"}, {"ab", "cd"}},
        TSplitCase{"CrEndsTheTextOfTheEntrysLine", "ab\rzz\ncd\n", {"ab", "cd"}, {"ab\rzz", "cd"}},
        TSplitCase{"EmptyLines", "\n\r\nx\n", {"", "", "x"}, {"", "", "x"}},
        TSplitCase{"NulEndsTheEntryButOnlyTheFileLine", std::string("ab\nc\0d\nef\n", 10), {"ab", "c"},
                   {"ab", "c", "ef"}},
        TSplitCase{"CutAt254", k254 + "bc\n", {k254, "bc"}, {k254, "bc"}},
        // The file's CR LF counts as one character, the entry's as two.
        TSplitCase{"253PlusCrLf", std::string(253, 'a') + "\r\nb", {std::string(253, 'a'), "", "b"},
                   {std::string(253, 'a'), "b"}},
        TSplitCase{"Empty", "", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The updater's own firmware: the entry's text, read as the memory source
// splits it, and never a disk file of the same name.
TFirmwareSource Entry(const std::string& name, const std::string& text) {
  return TFirmwareSource::Included(name, std::vector<std::uint8_t>(text.begin(), text.end()));
}

TEST(IncludedFirmware, ReadsTheEntryNotAFileOfTheSameName) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("included_fw_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path same = dir / "200114b_fw.hex";
  std::ofstream(same) << ":0100000055AA\n:00000001FF\n";
  THexFile image(0x100);
  ASSERT_EQ(LoadFirmware(image, Entry(same.string(), ":0100000041BE\r\n:01001000AA45\r\n:00000001FF\r\n")), 0)
      << image.errorText;
  EXPECT_EQ(image.data[0], 0x41);
  EXPECT_EQ(image.data[0x10], 0xAA);
  EXPECT_GT(image.usedPages, 0) << "the page map is built as after LoadHex";
  ASSERT_EQ(LoadFirmware(image, TFirmwareSource(same)), 0) << image.errorText;
  EXPECT_EQ(image.data[0], 0x55) << "a file source reads the file";
  std::filesystem::remove_all(dir);
}

TEST(IncludedFirmware, EntryLineRulesApplyToTheRead) {
  struct {
    std::string text;
    const char* error;
  } cases[] = {
      {":0100000041BE\r\n\r\n:00000001FF\r\n", "LoadHex: Error in file (line:2, char:1) !"},
      {std::string(":0100000041BE\n\0:00000001FF\n", 27), "LoadHex: Unexpected end of file !"},
      {"S104000041BA\r\nS104000041BB\r\n", "LoadHex: Checksum error (line:2) !"},
  };
  for (const auto& c : cases) {
    THexFile image(0x100);
    EXPECT_EQ(LoadFirmware(image, Entry("200114b_fw.hex", c.text)), 1);
    EXPECT_STREQ(image.errorText, c.error);
  }
}

TEST(IncludedFirmware, EntryThatCannotBeReadIsReportedAsMemory) {
  THexFile image(0x100);
  EXPECT_EQ(LoadFirmware(image, TFirmwareSource::Included("200114b_fw.hex", std::nullopt)), 1);
  EXPECT_STREQ(image.errorText, "LoadHex: Not enought memory !");
}

}  // namespace
