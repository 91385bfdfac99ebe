/*
 * Drives THexFile's reader through whole files. Each load case writes its text into a temporary
 * directory and loads it into an image of a chosen size and program start. It then compares every
 * byte, with unlisted bytes expected to be 0xFF, or it compares the exact error text. Intel HEX
 * and S-record cases share one fixture. Further tests call ParseHex on an open FILE to check its
 * packed result code, feed ParseHexText an endless CHexTextSource, and give LoadHex paths that are
 * not regular files. A death test caps the address space so that the page-map allocation after
 * reading fails.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <cstdio>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

#include "image/hex_file.h"
#include "image/hex_text_source.h"
#include "tests/image/image_test_support.h"

namespace {

using TBytes = std::map<std::uint32_t, std::uint8_t>;

// One load case. The size and programStart are set on the image before LoadHex, so a case can
// place data beyond the default 0x100 bytes or below the program start.
struct TLoadCase {
  const char* name;
  std::string text;
  std::string error = {};  // empty: the load succeeds
  TBytes bytes = {};       // on success: every byte not listed is 0xFF
  std::uint32_t size = 0x100;
  std::int32_t programStart = 0;
};

void PrintTo(const TLoadCase& c, std::ostream* os) { *os << c.name; }

// Walks the whole image, not only the listed offsets, so a byte written where none belongs also
// fails. ASSERT stops at the first wrong offset.
void ExpectImage(const THexFile& image, const TBytes& bytes) {
  for (std::uint32_t i = 0; i < image.size; ++i) {
    const auto it = bytes.find(i);
    ASSERT_EQ(image.data[i], it == bytes.end() ? 0xFF : it->second) << "offset " << i;
  }
}

class LoadCases : public ::testing::TestWithParam<TLoadCase> {};

// A failed load must return 1 and leave the exact message in errorText, including line and
// character positions. A successful load must return 0.
TEST_P(LoadCases, LoadsOrReportsExactly) {
  const TLoadCase& c = GetParam();
  TTempDir dir;
  WriteFile(dir / "in.hex", c.text);
  THexFile image(c.size);
  image.programStart = c.programStart;
  const int result = image.LoadHex(dir / "in.hex");
  if (c.error.empty()) {
    ASSERT_EQ(result, 0) << image.errorText;
    ExpectImage(image, c.bytes);
  } else {
    ASSERT_EQ(result, 1);
    EXPECT_STREQ(image.errorText, c.error.c_str());
  }
}

// Names each instantiated case after its name field, so gtest shows the name in place of an index.
std::string CaseName(const ::testing::TestParamInfo<TLoadCase>& info) { return info.param.name; }

// A data record of `count` bytes 0x11 at address 0: the longest fits a line of
// 254 characters with its line end, one more does not.
std::string LongIntelRecord(unsigned count) {
  // Holds two hex digits and the terminating NUL.
  char field[4];
  std::string line = ":";
  // The checksum covers the count, the address and type bytes, and the data. The address and type
  // are all zero here, so only the count and the data add up. For count 121 (0x79): sum = 121 +
  // 121 * 0x11 = 2178, whose low byte is 0x82. The checksum is then 0x100 - 0x82 = 0x7E, and the
  // line has 1 + 2 + 6 + 242 + 2 = 253 characters.
  unsigned sum = count;
  std::snprintf(field, sizeof field, "%02X", count);
  line += field;
  line += "000000";
  for (unsigned k = 0; k < count; ++k, sum += 0x11) line += "11";
  // The outer mask turns a low byte of zero into checksum 00 rather than 0x100, which would not
  // fit two digits.
  std::snprintf(field, sizeof field, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return line + field;
}

// Builds the expected bytes for count consecutive offsets from start, each holding value.
TBytes Run(std::uint32_t start, std::uint32_t count, std::uint8_t value) {
  TBytes bytes;
  for (std::uint32_t i = 0; i < count; ++i) bytes[start + i] = value;
  return bytes;
}

// Character positions count from 1 and include leading blanks: two blanks before the colon put the
// bad digit at char 6. A segment base of 0x1000 places data at 0x10000, and offsets wrap inside
// that 64 KiB segment. Data under a linear base at 1 MiB is dropped, not refused. Bytes written
// below programStart stay 0xFF, and a file with nothing left reports an empty hex file. A line of
// 253 characters plus its line end loads. At 255 characters the line is cut, and the error names
// char 254.
INSTANTIATE_TEST_SUITE_P(
    Intel, LoadCases,
    ::testing::Values(
        TLoadCase{"DataAndEnd", ":0100000041BE\n:00000001FF\n", "", {{0, 0x41}}},
        TLoadCase{"CrLfLineEnds", ":0100000041BE\r\n:00000001FF\r\n", "", {{0, 0x41}}},
        TLoadCase{"LowerCaseOddCount", ":03001000010203e7\n:00000001ff\n", "", {{0x10, 1}, {0x11, 2}, {0x12, 3}}},
        TLoadCase{"TextAfterChecksumIgnored", ":0100000041BE junk\n:00000001FF;\n", "", {{0, 0x41}}},
        TLoadCase{"LeadingLinesSkipped", "; made by hand\n\n:0100000041BE\n:00000001FF\n", "", {{0, 0x41}}},
        // A byte-order mark and blanks around a record, as editors leave them,
        // are no reason to drop a record.
        TLoadCase{"ByteOrderMarkBeforeTheFirstRecord", "\xEF\xBB\xBF:0100000041BE\r\n:00000001FF\r\n", "",
                  {{0, 0x41}}},
        TLoadCase{"BlanksAroundRecords", "  :0100000041BE \r\n\t:01001000AA45\t\n :00000001FF\n", "",
                  {{0, 0x41}, {0x10, 0xAA}}},
        TLoadCase{"LinesAfterEndNotRead", ":0100000041BE\n:00000001FF\nnot a record\n", "", {{0, 0x41}}},
        TLoadCase{"NoFinalLineFeed", ":0100000041BE\n:00000001FF", "", {{0, 0x41}}},
        TLoadCase{"StartSegmentIgnored", ":0400000300000000F9\n:0100000041BE\n:00000001FF\n", "", {{0, 0x41}}},
        TLoadCase{"SegmentWrapsWithinSegment", ":020000021000EC\n:04FFFE001122334455\n:00000001FF\n", "",
                  {{0x1FFFE, 0x11}, {0x1FFFF, 0x22}, {0x10000, 0x33}, {0x10001, 0x44}}, 0x20000},
        TLoadCase{"LinearBase", ":020000040001F9\n:0100000041BE\n:00000001FF\n", "", {{0x10000, 0x41}}, 0x20000},
        TLoadCase{"BaseTakesFirstTwoBytesOfLongerRecord", ":0300000210005596\n:0100000041BE\n:00000001FF\n", "",
                  {{0x10000, 0x41}}, 0x20000},
        TLoadCase{"DataAboveFirstMiBSkipped",
                  ":020000040010EA\n:0100000041BE\n:020000040000FA\n:01002000BB24\n:00000001FF\n", "", {{0x20, 0xBB}}},
        TLoadCase{"BytesBelowProgramStartReset", ":03000E00010203E9\n:00000001FF\n", "", {{0x10, 3}}, 0x100, 0x10},
        TLoadCase{"LongestLineFits", LongIntelRecord(121) + "\r\n:00000001FF\n", "", Run(0, 121, 0x11)},
        // errors
        // A file without a single record is named, and said to be no firmware.
        TLoadCase{"EmptyFile", "", "LoadHex: Unexpected end of file !\nin.hex is empty"},
        TLoadCase{"OnlyOtherLines", "hello\nworld\n",
                  "LoadHex: Unexpected end of file !\nin.hex is neither Intel HEX nor S-record: no line starts with ':' or 'S'"},
        TLoadCase{"NoEndRecord", ":0100000041BE\n", "LoadHex: Unexpected end of file !"},
        TLoadCase{"SkippedLinesCount", "# one\n# two\n:0100000041BF\n", "LoadHex: Checksum error (line:3) !"},
        TLoadCase{"EmptyLineAfterRecord", ":0100000041BE\n\n:00000001FF\n", "LoadHex: Error in file (line:2, char:1) !"},
        TLoadCase{"CrOnlyLine", ":0100000041BE\r\n\r\n:00000001FF\r\n", "LoadHex: Error in file (line:2, char:1) !"},
        TLoadCase{"NoColon", ":0100000041BE\n0100000041BE\n", "LoadHex: Error in file (line:2, char:1) !"},
        TLoadCase{"BadCount", ":G100000041BE\n", "LoadHex: Error in file (line:1, char:2) !"},
        TLoadCase{"CountCut", ":1\n", "LoadHex: Error in file (line:1, char:2) !"},
        TLoadCase{"BadAddress", ":01000Z0041BE\n", "LoadHex: Error in file (line:1, char:4) !"},
        TLoadCase{"BadType", ":010000Z041BE\n", "LoadHex: Error in file (line:1, char:8) !"},
        TLoadCase{"BadDataByte", ":03001000010Z03E7\n", "LoadHex: Error in file (line:1, char:12) !"},
        TLoadCase{"OddDigitCount", ":0100000041B\n", "LoadHex: Error in file (line:1, char:12) !"},
        TLoadCase{"CountBeyondLine", ":FF00000000\n", "LoadHex: Error in file (line:1, char:12) !"},
        TLoadCase{"NulIsRefusedWhereItStands", std::string(":0100000041\0BE\n", 14),
                  "LoadHex: Error in file (line:1, char:12) !\na NUL byte: this is no HEX or S-record text"},
        TLoadCase{"NulBeforeAnyRecord", std::string("\0\0\0\0", 4),
                  "LoadHex: Error in file (line:1, char:1) !\na NUL byte: this is no HEX or S-record text"},
        TLoadCase{"NoLineEndBeforeAnyRecord", std::string(600, '\x01'),
                  "LoadHex: Error in file (line:1, char:255) !\n"
                  "no record starts within this line: this is no HEX or S-record text"},
        TLoadCase{"PositionsCountTheBlanks", "  :01000Z0041BE\n", "LoadHex: Error in file (line:1, char:6) !"},
        TLoadCase{"LineCutAt254", LongIntelRecord(122) + "\n:00000001FF\n",
                  "LoadHex: Error in file (line:1, char:254) !"},
        TLoadCase{"ChecksumError", ":0100000041BF\n", "LoadHex: Checksum error (line:1) !"},
        TLoadCase{"StartLinearIsUnknown", ":0400000500000000F7\n", "LoadHex: Unknown rectype (line:1) !"},
        TLoadCase{"Type06IsUnknown", ":0100000041BE\n:00000006FA\n", "LoadHex: Unknown rectype (line:2) !"},
        TLoadCase{"SegmentRecordWithoutBytes", ":00000002FE\n", "LoadHex: Error in file (line:1, char:2) !"},
        TLoadCase{"LinearRecordWithOneByte", ":0100000401FA\n", "LoadHex: Error in file (line:1, char:2) !"},
        TLoadCase{"AddressOverflow", ":0200FF0041427C\n", "LoadHex: Address space overflow (line:1) !"},
        TLoadCase{"TopSegmentOverflow", ":02000002FFFFFE\n:01001000AA45\n",
                  "LoadHex: Address space overflow (line:2) !", {}, 0x100000},
        TLoadCase{"OnlyBelowProgramStart", ":0100000041BE\n:00000001FF\n", "LoadHex: PageHex - Empty hex file !", {},
                  0x100, 0x10},
        TLoadCase{"ProgramStartBeyondImage", ":0100000041BE\n:00000001FF\n", "LoadHex: PageHex - Empty hex file !", {},
                  0x100, 0x1000},
        TLoadCase{"OnlyFFData", ":01000000FF00\n:00000001FF\n", "LoadHex: PageHex - Empty hex file !"}),
    CaseName);

// S1, S2 and S3 carry 2-, 3- and 4-byte addresses and end with S9, S8 and S7. An S5 record must
// equal the number of data records since the last S0: in HeaderRestartsCount, S0 resets the count,
// so the later S5 with count 1 passes. A mismatch is reported with char 16384. Only the character
// after S is checked at the start of a line, so a line starting with X passes. Types 4 and 6 and a
// non-digit type all fail at char 2.
INSTANTIATE_TEST_SUITE_P(
    SRecord, LoadCases,
    ::testing::Values(
        TLoadCase{"S1S9", "S104000041BA\nS9030000FC\n", "", {{0, 0x41}}},
        TLoadCase{"S2S8", "S2060100000506ED\nS804000000FB\n", "", {{0x10000, 5}, {0x10001, 6}}, 0x20000},
        TLoadCase{"S3S7", "S3060000002007D2\nS70500000000FA\n", "", {{0x20, 7}}},
        TLoadCase{"HeaderDataCountEnd", "S00600004844521B\r\nS104000041BA\r\nS1060010010203e3\r\nS5030002FA\r\nS9030000FC\r\n",
                  "", {{0, 0x41}, {0x10, 1}, {0x11, 2}, {0x12, 3}}},
        TLoadCase{"HeaderRestartsCount", "S104000041BA\nS00600004844521B\nS1060010010203E3\nS5030001FB\nS9030000FC\n", "",
                  {{0, 0x41}, {0x10, 1}, {0x11, 2}, {0x12, 3}}},
        TLoadCase{"OnlyTypeCharacterExamined", "; x\nS104000041BA\nX1060010010203E3\nS9030000FC\n", "",
                  {{0, 0x41}, {0x10, 1}, {0x11, 2}, {0x12, 3}}},
        TLoadCase{"ExtendedLimitIgnored", "S2060100000506ED\nS804000000FB\n", "", {{0x10000, 5}, {0x10001, 6}}, 0x200000},
        TLoadCase{"BytesBelowProgramStartReset", "S1060010010203E3\nS9030000FC\n", "", {{0x12, 3}}, 0x100, 0x12},
        TLoadCase{"ByteOrderMarkAndBlanks", "\xEF\xBB\xBF S104000041BA\r\n\tS1040010AA41 \r\nS9030000FC\r\n", "",
                  {{0, 0x41}, {0x10, 0xAA}}},
        // errors
        TLoadCase{"NoEndRecord", "S104000041BA\n", "LoadHex: Unexpected end of file !"},
        TLoadCase{"Type4", "S104000041BA\nS4030000FC\n", "LoadHex: Error in file (line:2, char:2) !"},
        TLoadCase{"Type6", "S104000041BA\nS6030000FC\n", "LoadHex: Error in file (line:2, char:2) !"},
        TLoadCase{"TypeNotADigit", "S104000041BA\nSS030000FC\n", "LoadHex: Error in file (line:2, char:2) !"},
        TLoadCase{"EmptyLineAfterRecord", "S104000041BA\n\nS9030000FC\n", "LoadHex: Error in file (line:2, char:2) !"},
        TLoadCase{"BadCount", "S1G4000041BA\n", "LoadHex: Error in file (line:1, char:3) !"},
        TLoadCase{"CountBelowAddressS1", "S1020000FD\n", "LoadHex: Error in file (line:1, char:3) !"},
        TLoadCase{"CountBelowAddressS3", "S30400000000FB\n", "LoadHex: Error in file (line:1, char:3) !"},
        TLoadCase{"BadAddress", "S10400Z041BA\n", "LoadHex: Error in file (line:1, char:5) !"},
        TLoadCase{"AddressCut", "S307000000\n", "LoadHex: Error in file (line:1, char:5) !"},
        TLoadCase{"BadDataByteS2", "S2060100000Z06ED\n", "LoadHex: Error in file (line:1, char:11) !"},
        TLoadCase{"BadDataByteS3", "S306000000200ZD2\n", "LoadHex: Error in file (line:1, char:13) !"},
        TLoadCase{"CountBeyondLine", "S1FF0000\n", "LoadHex: Error in file (line:1, char:9) !"},
        TLoadCase{"ChecksumCut", "S104000041B\n", "LoadHex: Error in file (line:1, char:11) !"},
        TLoadCase{"ChecksumError", "S104000041BB\n", "LoadHex: Checksum error (line:1) !"},
        TLoadCase{"CountMismatch", "S104000041BA\nS5030002FA\nS9030000FC\n",
                  "LoadHex: Error in file (line:2, char:16384) !"},
        TLoadCase{"AddressOverflow", "S10500FF0102F8\n", "LoadHex: Address space overflow (line:1) !"},
        TLoadCase{"TopAddressDoesNotWrap", "S307FFFFFFFF0102F9\n", "LoadHex: Address space overflow (line:1) !"},
        TLoadCase{"OnlyBelowProgramStart", "S104000041BA\nS9030000FC\n", "LoadHex: PageHex - Empty hex file !", {},
                  0x100, 1}),
    CaseName);

TEST(HexReader, ErrorCodeCarriesLineAndPositionOrClass) {
  struct {
    const char* text;
    int code;
  } cases[] = {
      {"x\n:0100000041BE\n:01000Z0041BE\n", (4 << 16) | 3},
      {":0100000041BF\n", (THexFile::kParseChecksum << 16) | 1},
      {":0400000500000000F7\n", (THexFile::kParseUnknownType << 16) | 1},
      {":0200FF0041427C\n", (THexFile::kParseAddressOverflow << 16) | 1},
      {"S104000041BA\nS5030002FA\n", (THexFile::kParseCountMismatch << 16) | 2},
      {":0100000041BE\n", -3},
  };
  TTempDir dir;
  for (const auto& c : cases) {
    WriteFile(dir / "in.hex", c.text);
    THexFile image(0x100);
    std::FILE* file = std::fopen((dir / "in.hex").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(image.ParseHex(file), c.code) << c.text;
    std::fclose(file);
  }
}

// The code has 16 bits for the line; later lines must neither spill into the
// position/class half nor be reported with a wrong number.
TEST(HexReader, LinesBeyond65535KeepClassAndFullNumberInText) {
  // 70000 start-segment records, which Intel loads ignore, push the faulty last line to 70001,
  // beyond what 16 bits can hold.
  std::string text;
  for (int i = 0; i < 70000; ++i) text += ":00000003FD\n";  // ignored start records
  TTempDir dir;
  struct {
    std::string last;
    int codeHigh;
    const char* error;
  } cases[] = {
      {":0100000041BF\n", THexFile::kParseChecksum, "LoadHex: Checksum error (line:70001) !"},
      {"!\n", 1, "LoadHex: Error in file (line:70001, char:1) !"},
  };
  for (const auto& c : cases) {
    WriteFile(dir / "in.hex", text + c.last);
    THexFile image(0x100);
    std::FILE* file = std::fopen((dir / "in.hex").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // The line half saturates at 0xFFFF and leaves the upper half intact, while errorLine keeps
    // the full 70001.
    EXPECT_EQ(image.ParseHex(file), (c.codeHigh << 16) | 0xFFFF);
    std::fclose(file);
    EXPECT_EQ(image.errorLine, 70001u);
    // LoadHex reads the same file again, so the full line number must also appear in errorText.
    EXPECT_EQ(image.LoadHex(dir / "in.hex"), 1);
    EXPECT_STREQ(image.errorText, c.error);
  }
}

// An Intel load overwrites extendedLimit with 0x100000, even when the caller set it. Data under a
// linear base at 1 MiB is then not written at 0x100000, although the 2 MiB image has room for it.
// An S-record load keeps the caller's value. format reads 1 for Intel and 2 for S-record.
TEST(HexReader, ExtendedLimitIsStoredByTheReaderForIntelOnly) {
  TTempDir dir;
  WriteFile(dir / "in.hex", ":020000040010EA\n:0100000041BE\n:020000040000FA\n:01002000BB24\n:00000001FF\n");
  THexFile image(0x200000);
  image.extendedLimit = 0xFFFFFFFF;  // a caller's "no limit" is replaced
  ASSERT_EQ(image.LoadHex(dir / "in.hex"), 0) << image.errorText;
  EXPECT_EQ(image.extendedLimit, 0x100000u);
  EXPECT_EQ(image.format, 1u);
  EXPECT_EQ(image.data[0x100000], 0xFF);
  EXPECT_EQ(image.data[0x20], 0xBB);

  WriteFile(dir / "in.s28", "S2060100000506ED\nS804000000FB\n");
  image.extendedLimit = 5;
  ASSERT_EQ(image.LoadHex(dir / "in.s28"), 0) << image.errorText;
  EXPECT_EQ(image.extendedLimit, 5u);
  EXPECT_EQ(image.format, 2u);
}

// After b.hex is loaded over a.hex, offset 0x10 is 0xFF again, so no byte survives from the
// earlier load. The page map is rebuilt with 16-byte pages, and the single byte uses one page.
TEST(HexReader, EachReadStartsFromAnErasedImage) {
  TTempDir dir;
  WriteFile(dir / "a.hex", ":01001000AA45\n:00000001FF\n");
  WriteFile(dir / "b.hex", ":01002000BB24\n:00000001FF\n");
  THexFile image(0x100);
  ASSERT_EQ(image.LoadHex(dir / "a.hex"), 0);
  ASSERT_EQ(image.LoadHex(dir / "b.hex"), 0);
  ExpectImage(image, {{0x20, 0xBB}});
  ASSERT_EQ(image.LoadHex(dir / "b.hex"), 0);
  ExpectImage(image, {{0x20, 0xBB}});
  EXPECT_EQ(image.usedPages, 1);
  EXPECT_EQ(image.pageSize, 16);
}

// The three data bytes of the S0 record are kept in header.
TEST(HexReader, HeaderKeepsTheS0Bytes) {
  TTempDir dir;
  WriteFile(dir / "in.s19", "S00600004844521B\nS104000041BA\nS9030000FC\n");
  THexFile image(0x100);
  ASSERT_EQ(image.LoadHex(dir / "in.s19"), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.header), 3), "HDR");
}

// format is already set when the checksum fails, so a failed read still tells which syntax it
// found.
TEST(HexReader, FailedReadKeepsTheSyntaxFound) {
  TTempDir dir;
  WriteFile(dir / "in.s19", "S104000041BB\n");
  THexFile image(0x100);
  EXPECT_EQ(image.LoadHex(dir / "in.s19"), 1);
  EXPECT_EQ(image.format, 2u);
}

// A missing path and a directory both fail to open, and the message is written again on each
// failure, replacing the "older" text. An image built without a buffer fails for lack of memory.
TEST(HexReader, FileLevelFailures) {
  TTempDir dir;
  THexFile image(0x100);
  EXPECT_EQ(image.LoadHex(dir / "missing.hex"), 1);
  EXPECT_STREQ(image.errorText, "LoadHex: Can't open file !");
  std::snprintf(image.errorText, sizeof image.errorText, "older");
  EXPECT_EQ(image.LoadHex(dir.Path()), 1);
  EXPECT_STREQ(image.errorText, "LoadHex: Can't open file !");

  WriteFile(dir / "in.hex", ":0100000041BE\n:00000001FF\n");
  THexFile noBuffer;
  EXPECT_EQ(noBuffer.LoadHex(dir / "in.hex"), 1);
  EXPECT_STREQ(noBuffer.errorText, "LoadHex: Not enought memory !");

  // A success leaves the text of the last failure alone.
  EXPECT_EQ(image.LoadHex(dir / "in.hex"), 0);
  EXPECT_STREQ(image.errorText, "LoadHex: Can't open file !");
}

TEST(HexReader, OnlyRegularFilesAreReadAndNothingWaitsForEver) {
  TTempDir dir;
  THexFile image(0x100);
  // A pipe nobody writes into and a device that never ends are refused
  // without waiting on them.
  const auto fifo = dir / "pipe.hex";
  // Opening a FIFO that has no writer for reading would block, so LoadHex must refuse it without
  // opening it to read.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::filesystem::path& path : {fifo, std::filesystem::path("/dev/zero")}) {
    EXPECT_EQ(image.LoadHex(path), 1);
    // The generic open message is followed by the path and the reason on a second line.
    EXPECT_EQ(std::string(image.errorText), "LoadHex: Can't open file !\n" + path.string() + ": not a regular file");
  }
  // Opened by a caller, the device's first byte is no text.
  std::FILE* zero = std::fopen("/dev/zero", "rb");
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(image.ParseHex(zero), (1 << 16) | 1);
  std::fclose(zero);

  int ends[2];
  // With its write end closed, the pipe reaches end of file before any byte is read. ParseHex
  // reports that as -2, which differs from the -3 for records without an end record.
  ASSERT_EQ(pipe(ends), 0);
  std::FILE* reading = fdopen(ends[0], "r");
  close(ends[1]);
  EXPECT_EQ(image.ParseHex(reading), -2);
  std::fclose(reading);
}

// A text source that never ends, as a device or a growing file would be:
// lines of comment, none a record.
class CEndlessSource : public CHexTextSource {
 protected:
  // Hands out the same 201-byte piece on every call and never reports an end, so only a limit
  // inside the reader can stop the loop.
  bool Refill(const char*& begin, const char*& end) override {
    begin = piece_.data();
    end = begin + piece_.size();
    return true;
  }

 private:
  std::string piece_ = std::string(200, '#') + "\n";
};

TEST(HexReader, ReadingStopsBeyondTheTextOfTheLargestUnit) {
  THexFile image(0x100);
  CEndlessSource endless;
  // ParseHexText gives up with kParseTooLong once it has passed more than 134217728 bytes.
  // FinishLoad turns that code into LoadHex's result 1 and its message.
  EXPECT_EQ(image.ParseHexText(endless), THexFile::kParseTooLong);
  EXPECT_EQ(image.FinishLoad(THexFile::kParseTooLong), 1);
  EXPECT_STREQ(image.errorText,
               "LoadHex: File too long !\nmore than 134217728 bytes, longer than any firmware of the largest unit");
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizer builds reserve large ranges of address space for themselves, so a cap just above
// current use cannot work there.
#define RIZAVAZI_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RIZAVAZI_SANITIZED 1
#endif
#endif

#ifndef RIZAVAZI_SANITIZED
// Runs in the death-test child. It reads the current virtual size in pages from /proc/self/statm
// and caps RLIMIT_AS at that size plus 1 MiB. The 32 MiB image already exists, so reading the
// small file fits under the cap, but the page map does not.
[[noreturn]] void LoadUnderAddressCap(const std::filesystem::path& path) {
  THexFile image(32u << 20);  // the map of 16-byte pages needs 2 MiB
  long pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    // If statm cannot be read, pages stays 0 and the cap becomes 1 MiB.
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  const rlim_t cap = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (1u << 20);
  const struct rlimit limit = {cap, cap};
  setrlimit(RLIMIT_AS, &limit);
  const int result = image.LoadHex(path);
  std::fprintf(stderr, "%d %s\n", result, image.errorText);
  // Exits at once without destructors or atexit handlers. Exit code 0 means LoadHex returned 1.
  // The stderr line is what the parent matches.
  std::_Exit(result == 1 ? 0 : 1);
}
#endif

// The page map is the one allocation after the file is read; with the address
// space capped just above what is in use it cannot be had.
TEST(HexReaderDeathTest, PageMapThatCannotBeAllocated) {
#ifdef RIZAVAZI_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve far more address space than any cap allows";
#else
  TTempDir dir;
  WriteFile(dir / "in.hex", ":0100000041BE\n:00000001FF\n");
  const auto path = dir / "in.hex";
  ::testing::FLAGS_gtest_death_test_style = "fast";
  // The pattern must match the child's stderr: result 1 followed by the page-map allocation
  // message.
  EXPECT_EXIT(LoadUnderAddressCap(path), ::testing::ExitedWithCode(0),
              "1 LoadHex: PageHex - Not enought memory !");
#endif
}

}  // namespace
