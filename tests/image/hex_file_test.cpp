/*
 * Checks how THexFile is built, how Allocate resets it and how BuildPageMap splits the image into
 * pages of a given size, marking each page that holds any byte other than 0xFF. Each case writes
 * bytes into a buffer erased to 0xFF, builds the map, then compares the returned used count, the
 * stored fields and the map itself.
 */
#include "image/hex_file.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <vector>

namespace {

// Copies pageCount entries of the page map into a vector, so that a whole map can be compared in
// one expectation.
std::vector<int> MapOf(const THexFile& image) {
  return std::vector<int>(image.pageMap.get(), image.pageMap.get() + image.pageCount);
}

TEST(HexFile, ConstructedEmptyOrErasedToFF) {
  THexFile empty;
  EXPECT_EQ(empty.size, 0u);
  EXPECT_EQ(empty.data, nullptr);
  EXPECT_EQ(empty.format, 0u);
  EXPECT_EQ(empty.programStart, 0);

  THexFile sized(300);
  ASSERT_NE(sized.data, nullptr);
  EXPECT_EQ(sized.size, 300u);
  for (std::uint32_t i = 0; i < sized.size; ++i) ASSERT_EQ(sized.data[i], 0xFF) << i;
}

TEST(HexFile, AllocateErasesAndResetsProgramStartButLeavesPageMapStale) {
  THexFile image(64);
  image.data[20] = 0x12;
  // Byte 20 falls in page 20 / 16 = 1 of the 64-byte image, so the map has 4 pages and only page 1
  // is marked.
  ASSERT_EQ(image.BuildPageMap(16), 1);
  image.programStart = 0xC000;

  image.Allocate(128);
  EXPECT_EQ(image.programStart, 0);
  EXPECT_EQ(image.size, 128u);
  for (std::uint32_t i = 0; i < image.size; ++i) ASSERT_EQ(image.data[i], 0xFF) << i;
  // The map still describes the old content until it is rebuilt.
  EXPECT_EQ(image.pageCount, 4);
  EXPECT_EQ(MapOf(image), (std::vector<int>{0, 1, 0, 0}));
  // After the erase, 128 bytes in 16-byte pages give 8 pages, and none of them is marked.
  EXPECT_EQ(image.BuildPageMap(16), 0);
  EXPECT_EQ(image.pageCount, 8);
}

// One page-map case: the image size, the page size, the bytes written over the erased image, the
// expected used count and the expected map.
struct TPageCase {
  const char* name;
  std::uint32_t size;
  int pageSize;
  std::vector<std::pair<std::uint32_t, std::uint8_t>> bytes;
  int used;
  std::vector<int> map;
};

// Prints a case by its name only, so gtest's failure output stays short.
void PrintTo(const TPageCase& c, std::ostream* os) { *os << c.name; }

class PageMapCases : public ::testing::TestWithParam<TPageCase> {};

TEST_P(PageMapCases, MarksPagesHoldingAByteOtherThanFF) {
  const TPageCase& c = GetParam();
  THexFile image(c.size);
  for (auto [offset, value] : c.bytes) image.data[offset] = value;
  EXPECT_EQ(image.BuildPageMap(c.pageSize), c.used);
  EXPECT_EQ(image.usedPages, c.used);
  EXPECT_EQ(image.pageSize, c.pageSize);
  EXPECT_EQ(image.pageCount, static_cast<int>(c.map.size()));
  EXPECT_EQ(MapOf(image), c.map);
}

// The last page may be short: 100 bytes in 16-byte pages give 7 pages, and the seventh covers
// offsets 96 to 99. A 0xFF written on purpose still leaves its page unmarked. An image of size
// zero gives an empty map.
INSTANTIATE_TEST_SUITE_P(
    HexFile, PageMapCases,
    ::testing::Values(
        TPageCase{"ShortLastPageMarked", 100, 16, {{99, 0x00}}, 1, {0, 0, 0, 0, 0, 0, 1}},
        TPageCase{"ShortLastPageFirstByte", 100, 16, {{96, 0x01}}, 1, {0, 0, 0, 0, 0, 0, 1}},
        TPageCase{"OnlyFFIsEmpty", 100, 16, {}, 0, {0, 0, 0, 0, 0, 0, 0}},
        TPageCase{"WrittenFFStaysUnmarked", 64, 16, {{17, 0xFF}, {40, 0x7F}}, 1, {0, 0, 1, 0}},
        TPageCase{"PageBoundaries", 64, 16, {{15, 0}, {16, 0}, {63, 0}}, 3, {1, 1, 0, 1}},
        TPageCase{"OtherPageSize", 1000, 256, {{255, 1}, {768, 2}}, 2, {1, 0, 0, 1}},
        TPageCase{"NoImage", 0, 16, {}, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Both a zero and a negative page size return -1, and pageCount and usedPages stay zero.
TEST(HexFile, PageSizeThatIsNotPositiveGivesNoMap) {
  THexFile image(64);
  image.data[0] = 0;
  EXPECT_EQ(image.BuildPageMap(0), -1);
  EXPECT_EQ(image.BuildPageMap(-16), -1);
  EXPECT_EQ(image.pageCount, 0);
  EXPECT_EQ(image.usedPages, 0);
}

}  // namespace
