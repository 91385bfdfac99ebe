// Files made by tools nobody here wrote (avr-objcopy, srec_cat; see
// make_real_files.sh) must load to exactly the bytes those tools give as
// binary, and what StoreHex writes must read back through srec_cat as the
// image.

#include <gtest/gtest.h>

#include <ostream>

#include <random>
#include <string>
#include <vector>

#include "image/hex_file.h"
#include "tests/image/image_test_support.h"

namespace {

constexpr std::uint32_t kImageSize = 0x100000;

struct TRealFile {
  const char* name;
  const char* kind;  // srec_cat's name of the format
};

void PrintTo(const TRealFile& c, std::ostream* os) { *os << c.name; }

const TRealFile kRealFiles[] = {
    {"avr_demo.hex", "-Intel"},           {"avr_demo.s19", "-Motorola"},
    {"avr_demo.s37", "-Motorola"},        {"sparse_linear16.hex", "-Intel"},
    {"sparse_linear32.hex", "-Intel"},    {"sparse_segment16.hex", "-Intel"},
    {"sparse_segment32.hex", "-Intel"},   {"sparse_above_1mib.hex", "-Intel"},
    {"sparse_low.s19", "-Motorola"},      {"sparse.s28", "-Motorola"},
    {"sparse.s37", "-Motorola"},
};

// srec_cat's own reading of a file as a binary of the image's size, holes 0xFF.
std::vector<std::uint8_t> SrecCatImage(const std::filesystem::path& file, const char* kind, std::uint32_t size,
                                       const TTempDir& dir) {
  const auto out = dir / "srec_cat.bin";
  const std::string range = "0 " + std::to_string(size);
  const std::string command = "srec_cat " + Quote(file) + " " + kind + " -crop " + range + " -fill 0xFF " + range +
                              " -o " + Quote(out) + " -binary";
  if (!RunCommand(command)) return {};
  return ReadBytes(out);
}

std::vector<std::uint8_t> ImageBytes(const THexFile& image) {
  return std::vector<std::uint8_t>(image.data.get(), image.data.get() + image.size);
}

class RealFiles : public ::testing::TestWithParam<TRealFile> {};

TEST_P(RealFiles, LoadGivesTheToolsBytesAndStoreReadsBackThroughSrecCat) {
  const TRealFile& f = GetParam();
  TTempDir dir;
  THexFile image(kImageSize);
  ASSERT_EQ(image.LoadHex(RealFile(f.name)), 0) << image.errorText;

  const auto reference = SrecCatImage(RealFile(f.name), f.kind, kImageSize, dir);
  ASSERT_EQ(reference.size(), kImageSize) << "srec_cat failed (is srecord installed? bash scripts/setup.sh)";
  EXPECT_TRUE(ImageBytes(image) == reference) << "load differs from srec_cat";

  ASSERT_EQ(image.StoreHex(dir / "stored.hex"), 0) << image.errorText;
  EXPECT_TRUE(SrecCatImage(dir / "stored.hex", "-Intel", kImageSize, dir) == reference)
      << "srec_cat reads the stored file differently";
}

INSTANTIATE_TEST_SUITE_P(RealFiles, RealFiles, ::testing::ValuesIn(kRealFiles), [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name)
    if (c == '.') c = '_';
  return name;
});

TEST(RealFiles, AvrProgramEqualsTheObjcopyBinary) {
  const auto binary = ReadBytes(RealFile("avr_demo.bin"));
  ASSERT_GT(binary.size(), 100u);
  for (const char* name : {"avr_demo.hex", "avr_demo.s19", "avr_demo.s37"}) {
    THexFile image(0x8000);  // an ATmega328's flash
    ASSERT_EQ(image.LoadHex(RealFile(name)), 0) << name << ": " << image.errorText;
    const auto bytes = ImageBytes(image);
    EXPECT_TRUE(std::equal(binary.begin(), binary.end(), bytes.begin())) << name;
    for (std::size_t a = binary.size(); a < bytes.size(); ++a) ASSERT_EQ(bytes[a], 0xFF) << name << " at " << a;
  }
}

// Random sparse images below 1 MiB with runs across 64 KiB boundaries, and a
// run into the part beyond the first MiB that the top segment still reaches.
TEST(RealFiles, RandomSparseImagesStoreAsSrecCatReadsThem) {
  std::mt19937 random(7);
  TTempDir dir;
  for (int round = 0; round < 4; ++round) {
    THexFile image(0x110000);
    for (int run = 0; run < 40; ++run) {
      const std::uint32_t start = random() % (0x100000 - 300);
      const std::uint32_t length = 1 + random() % 300;
      for (std::uint32_t a = start; a < start + length; ++a) image.data[a] = static_cast<std::uint8_t>(random());
    }
    for (std::uint32_t a = 0xFFF0u * (round + 1); a < 0xFFF0u * (round + 1) + 40; ++a) image.data[a] = 0x3C;
    for (std::uint32_t a = 0xFFFF8; a < 0x100000u + 20u * round; ++a) image.data[a] = static_cast<std::uint8_t>(a);
    ASSERT_EQ(image.StoreHex(dir / "random.hex"), 0) << image.errorText;
    EXPECT_TRUE(SrecCatImage(dir / "random.hex", "-Intel", image.size, dir) == ImageBytes(image)) << "round " << round;
  }
}

}  // namespace
