/*
 * Builds small images, stores them with StoreHex and compares every output line exactly; the lines
 * show extended segment records whose value is the segment base divided by 16, data records of at
 * most 16 bytes at offsets from that base, and a closing end record. Bytes left at 0xFF mark
 * holes. The failure tests check the two-line error text, and the last test stores over a longer
 * old file and reads it back through LoadHex.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "image/hex_file.h"
#include "tests/image/image_test_support.h"

namespace {

using TFill = std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>;

struct TStoreCase {
  const char* name;
  std::uint32_t size;
  TFill fill;
  // Expected lines for one stored image: OnlyFF shows that an image with nothing filled in writes
  // only the end record.
  std::vector<std::string> lines;  // every line of the file, without CR LF
};

void PrintTo(const TStoreCase& c, std::ostream* os) { *os << c.name; }

// Both ends are included and each byte is its address cut to 8 bits, so Counting(0xFFF8, 0x10007)
// gives F8 to FF and then 00 to 07.
std::vector<std::uint8_t> Counting(std::uint32_t from, std::uint32_t to) {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t a = from; a <= to; ++a) bytes.push_back(static_cast<std::uint8_t>(a));
  return bytes;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  // Every line, the last one included, ends with CR LF, as StoreHex writes it.
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

class StoreCases : public ::testing::TestWithParam<TStoreCase> {};

TEST_P(StoreCases, WritesExactly) {
  const TStoreCase& c = GetParam();
  THexFile image(c.size);
  for (const auto& [offset, bytes] : c.fill)
    for (std::size_t i = 0; i < bytes.size(); ++i) image.data[offset + i] = bytes[i];
  TTempDir dir;
  ASSERT_EQ(image.StoreHex(dir / "out.hex"), 0) << image.errorText;
  EXPECT_EQ(ReadFile(dir / "out.hex"), Joined(c.lines));
}

INSTANTIATE_TEST_SUITE_P(
    HexWriter, StoreCases,
    ::testing::Values(
        TStoreCase{"OnlyFF", 256, {}, {":00000001FF"}},
        TStoreCase{"NoImage", 0, {}, {":00000001FF"}},
        TStoreCase{"RunsWithHoles",
                   64,
                   {{5, Counting(5, 20)}, {40, {0xA0, 0xA1}}},
                   {":020000020000FC", ":10000000FFFFFFFFFF05060708090A0B0C0D0E0F87",
                    ":100010001011121314FFFFFFFFFFFFFFFFFFFFFF91", ":0A002000FFFFFFFFFFFFFFFFA0A19D", ":00000001FF"}},
        TStoreCase{"RunAcross64KiBKeepsSegment",
                   0x20000,
                   {{0xFFF8, Counting(0xFFF8, 0x10007)}},
                   {":020000020FFFEE", ":08000800F8F9FAFBFCFDFEFF14", ":080010000001020304050607CC", ":00000001FF"}},
        TStoreCase{"SegmentBaseIsAMultipleOf16", 0x100, {{0x25, {0x25}}},
                   {":020000020002FA", ":0100050025D5", ":00000001FF"}},
        TStoreCase{"NewSegmentWhenOutOfReach",
                   0x30000,
                   {{0x10, {0x11}}, {0x20000, {0x22}}},
                   {":020000020001FB", ":0100000011EE", ":020000022000DC", ":0100000022DD", ":00000001FF"}},
        TStoreCase{"ShortLastRowEndsAtLastByte", 20, {{0, std::vector<std::uint8_t>(20, 0)}},
                   {":020000020000FC", ":1000000000000000000000000000000000000000F0", ":0400100000000000EC", ":00000001FF"}},
        TStoreCase{"FFLeadingARunLeftOutInsideWritten",
                   64,
                   {{0x13, {1}}, {0x15, {2}}, {0x21, {3}}},
                   {":020000020001FB", ":0D00030001FF02FFFFFFFFFFFFFFFFFFFFF8", ":02001000FF03EC", ":00000001FF"}},
        TStoreCase{"TopSegmentReachesBeyondFirstMiB",
                   0x110000,
                   {{0xFFFF0, std::vector<std::uint8_t>(32, 0x5A)}},
                   {":02000002FFFFFE", ":100000005A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A50",
                    ":100010005A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A40", ":00000001FF"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HexWriter, Failures) {
  TTempDir dir;
  THexFile image(0x110000);
  // A single written byte gives StoreHex something to store in each failure below.
  image.data[3] = 0;
  // The second line says where and why.
  EXPECT_EQ(image.StoreHex(dir / "missing" / "out.hex"), 1);
  EXPECT_EQ(std::string(image.errorText),
            "StoreHex: Can't create file !\n" + (dir / "missing" / "out.hex").string() + ": No such file or directory");
  // Storing to the folder's own path fails with the reason "Is a directory".
  EXPECT_EQ(image.StoreHex(dir.Path()), 1);
  EXPECT_EQ(std::string(image.errorText), "StoreHex: Can't create file !\n" + dir.Path().string() + ": Is a directory");

  // Not a regular file, so written directly: the disk is full at the first write.
  EXPECT_EQ(image.StoreHex("/dev/full"), 1);
  EXPECT_STREQ(image.errorText, "StoreHex: error writing to hex file !\n/dev/full: No space left on device");

  // Data no segment record can reach is refused before the file is touched.
  WriteFile(dir / "keep.hex", "old");
  // The old content is checked afterwards, to show that a refused store leaves the file as it was.
  image.data[0x100000] = 0;
  EXPECT_EQ(image.StoreHex(dir / "keep.hex"), 1);
  EXPECT_STREQ(image.errorText, "StoreHex: Address space overflow !");
  EXPECT_EQ(ReadFile(dir / "keep.hex"), "old");
}

TEST(HexWriter, ReplacesAnExistingFileAndReadsBack) {
  TTempDir dir;
  // The old file is longer than the new text, so any old tail left behind would break the
  // read-back.
  WriteFile(dir / "out.hex", std::string(5000, 'x'));
  THexFile image(0x8000);
  // Every seventh byte from 0x100 gets the low 8 bits of a × 13, which leaves holes of 0xFF
  // between runs.
  for (std::uint32_t a = 0x100; a < 0x7F00; a += 7) image.data[a] = static_cast<std::uint8_t>(a * 13);
  ASSERT_EQ(image.StoreHex(dir / "out.hex"), 0);
  THexFile back(0x8000);
  ASSERT_EQ(back.LoadHex(dir / "out.hex"), 0) << back.errorText;
  // Every address is checked, the holes included, and the failing address is named.
  for (std::uint32_t a = 0; a < image.size; ++a) ASSERT_EQ(back.data[a], image.data[a]) << a;
}

}  // namespace
