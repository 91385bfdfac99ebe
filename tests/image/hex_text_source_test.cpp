// The second text source: the included HEX entry of the special start modes,
// a memory buffer with its own line rules, reached through the plugged-in
// reader whatever path the caller gives.

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "image/hex_file.h"
#include "image/hex_text_source.h"
#include "image/included_hex.h"
#include "image/start_mode.h"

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

class IncludedHex : public ::testing::Test {
 protected:
  void TearDown() override {
    SetStartMode(START_NORMAL);
    SetIncludedHexReader(nullptr);
  }
  static void Provide(const std::string& text) {
    SetIncludedHexReader([text](std::vector<std::uint8_t>& out) {
      out.assign(text.begin(), text.end());
      return 0;
    });
  }
};

TEST_F(IncludedHex, SpecialModesReadTheEntryWhateverThePath) {
  Provide(":0100000041BE\r\n:01001000AA45\r\n:00000001FF\r\n");
  for (int mode : {START_UPDATER, START_FUSE_TESTER}) {
    SetStartMode(mode);
    THexFile image(0x100);
    ASSERT_EQ(image.LoadHex("/no/such/file.hex"), 0) << image.errorText;
    EXPECT_EQ(image.data[0], 0x41);
    EXPECT_EQ(image.data[0x10], 0xAA);
    EXPECT_EQ(image.ParseHex(nullptr), 0);
  }
}

TEST_F(IncludedHex, EntryLineRulesApplyToTheRead) {
  SetStartMode(START_UPDATER);
  struct {
    std::string text;
    const char* error;
  } cases[] = {
      {":0100000041BE\r\n\r\n:00000001FF\r\n", "LoadHex: Error in file (line:2, char:1) !"},
      {std::string(":0100000041BE\n\0:00000001FF\n", 27), "LoadHex: Unexpected end of file !"},
      {"S104000041BA\r\nS104000041BB\r\n", "LoadHex: Checksum error (line:2) !"},
  };
  for (const auto& c : cases) {
    Provide(c.text);
    THexFile image(0x100);
    EXPECT_EQ(image.LoadHex("ignored.hex"), 1);
    EXPECT_STREQ(image.errorText, c.error);
  }
}

TEST_F(IncludedHex, EntryThatCannotBeReadIsReportedAsMemory) {
  SetStartMode(START_UPDATER);
  THexFile image(0x100);
  EXPECT_EQ(image.LoadHex("x.hex"), 1);  // nothing plugged in
  EXPECT_STREQ(image.errorText, "LoadHex: Not enought memory !");
  SetIncludedHexReader([](std::vector<std::uint8_t>&) { return 1; });
  EXPECT_EQ(image.ParseHex(nullptr), -1);
}

TEST_F(IncludedHex, NormalModeIgnoresTheReader) {
  Provide(":0100000041BE\n:00000001FF\n");
  THexFile image(0x100);
  EXPECT_EQ(image.LoadHex("/no/such/file.hex"), 1);
  EXPECT_STREQ(image.errorText, "LoadHex: Can't open file !");
}

}  // namespace
