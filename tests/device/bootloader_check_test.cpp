// The comparison of a unit's bootloader with the reference files of its key.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "device/bootloader_check.h"
#include "device/hw_table.h"

namespace fs = std::filesystem;

namespace {

// The reference files of this test hold the raw bytes of the boot area; a
// file starting with '!' stands for one the HEX reader rejects.
int RawReader(const fs::path& file, std::vector<uint8_t>& image, int bootStart) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A stream that stopped before its end counts as a read error, while reaching the end after
  // reading the whole file is the normal case.
  if (!in.good() && !in.eof()) return 1;
  // An empty file and a file marked with '!' are both rejected with 1, which the check treats as
  // an unreadable reference.
  if (bytes.empty() || bytes[0] == '!') return 1;
  // Copying stops at the end of the image, so a file longer than the boot area is cut rather than
  // written past the image.
  for (size_t i = 0; i < bytes.size() && bootStart + i < image.size(); ++i) image[bootStart + i] = bytes[i];
  return 0;
}

class BootloaderCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each process gets its own folder, named by process id, so parallel test processes do not
    // share reference files; TearDown removes it.
    dir_ = fs::temp_directory_path() / ("rizavazi_testbl_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    head_.hwKey = 0x1088;
    head_.bootPages = 4;
    head_.bootStart = 0x7C00;
    // This sets a fixed boot image: byte i holds i*13 truncated to 8 bits, so byte 20 holds 260
    // mod 256 = 4.
    for (int i = 0; i < 1024; ++i) head_.bootImage[i] = static_cast<uint8_t>(i * 13);
    reader_ = [this](const fs::path& file, std::vector<uint8_t>& image) {
      // The image handed to the reader must reach exactly to the end of the 1024-byte boot area
      // that starts at 0x7C00.
      EXPECT_EQ(image.size(), 0x7C00u + 1024u);
      return RawReader(file, image, head_.bootStart);
    };
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& name, bool matching) {
    std::string bytes(reinterpret_cast<const char*>(head_.bootImage), 1024);
    // A mismatch flips the lowest bit of byte 1000, near the end of the area, so a comparison has
    // to cover nearly all 1024 bytes to notice it.
    if (!matching) bytes[1000] ^= 1;
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  void WriteUnreadable(const std::string& name) { std::ofstream(dir_ / name) << "!not a hex file"; }

  fs::path dir_;
  TDeviceHead head_;
  TReferenceReader reader_;
};

TEST_F(BootloaderCheckTest, NoReferenceFilePasses) {
  Write("0x1089-other.hex", false);  // another key
  Write("0x1088-notes.txt", false);  // not a HEX name
  // A file of another key and a name that does not end in .hex are not reference files, and a
  // folder that does not exist holds none, so with nothing to compare the check passes.
  EXPECT_TRUE(VerifyBootloader(head_, dir_, reader_));
  EXPECT_TRUE(VerifyBootloader(head_, dir_ / "missing", reader_));
}

TEST_F(BootloaderCheckTest, AnyMatchPasses) {
  Write("0x1088-a.hex", false);
  Write("0x1088-b.hex", true);
  EXPECT_TRUE(VerifyBootloader(head_, dir_, reader_));
  // CompareBootloaderFile gives 0 for a file that differs and 1 for one that matches, and one
  // match is enough for the whole check.
  EXPECT_EQ(CompareBootloaderFile(head_, dir_ / "0x1088-a.hex", reader_), 0);
  EXPECT_EQ(CompareBootloaderFile(head_, dir_ / "0x1088-b.hex", reader_), 1);
}

TEST_F(BootloaderCheckTest, OnlyMismatchesFail) {
  Write("0x1088-a.hex", false);
  Write("0X1088-B.HEX", false);
  WriteUnreadable("0x1088-c.hex");
  // The key and extension match regardless of letter case, so the upper-case name counts and all
  // three files are found.
  EXPECT_EQ(ReferenceFiles(dir_, 0x1088).size(), 3u);
  EXPECT_EQ(CompareBootloaderFile(head_, dir_ / "0x1088-c.hex", reader_), -1);
  // With one mismatch, one mismatch in capitals and one unreadable file, and no match, the check
  // fails.
  EXPECT_FALSE(VerifyBootloader(head_, dir_, reader_));
}

TEST_F(BootloaderCheckTest, UnreadableFilesAreIgnored) {
  WriteUnreadable("0x1088-c.hex");
  // An unreadable file alone decides nothing, so the result is the same as having no reference.
  EXPECT_TRUE(VerifyBootloader(head_, dir_, reader_));
}

TEST(BootloaderCheck, OldUnitsSkip) {
  struct {
    int firmwareState;
    uint8_t year;
    bool skips;
  } cases[] = {{0, 17, true}, {0, 10, true}, {0, 18, false}, {0, 0xFF, false}, {255, 17, false}, {8, 17, false}};
  for (const auto& c : cases) {
    TDeviceHead head;
    head.firmwareState = c.firmwareState;
    // The year is the eighth byte of the serial number in the HW table.
    head.hwTable[HWT_SERIAL_NUMBER + 7] = c.year;
    EXPECT_EQ(SkipsBootloaderCheck(head), c.skips) << c.firmwareState << " / " << int(c.year);
  }
}

}  // namespace
