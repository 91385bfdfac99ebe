// Files written from the unit appear whole or not at all: a failed write keeps
// the operator's previous file and leaves no temporary file; a device or a
// pipe is written into, never replaced.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "image/hex_file.h"
#include "image/whole_file.h"
#include "tests/image/image_test_support.h"
#include "tests/support/file_size_limit.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// An image whose HEX text is a few hundred bytes long.
void Fill(THexFile& image) {
  for (std::uint32_t a = 0; a < 0x100; ++a) image.data[a] = static_cast<std::uint8_t>(a * 3);
}

unsigned ModeOf(const fs::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST(WholeFile, AFailedWriteKeepsThePreviousFileOrMakesNone) {
  // The writer gives up half-way (a job that failed), or the system refuses a
  // write half-way (a file size limit stands in for a full disk here).
  struct Case {
    const char* name;
    bool previous;
  } cases[] = {{"replacing", true}, {"new name", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    const fs::path target = dir / "down.hex";
    if (c.previous) WriteFile(target, "the operator's previous file");
    const std::vector<std::string> before = Names(dir.Path());
    {
      CWholeFile file;
      ASSERT_EQ(file.Open(target), TWholeFileResult::kDone) << file.Reason();
      ASSERT_TRUE(file.Write("half of", 7));
      EXPECT_NE(file.WritingTo(), target);
    }
    EXPECT_EQ(Names(dir.Path()), before);

    THexFile image(0x1000);
    Fill(image);
    {
      TFileSizeLimit limit(100);
      EXPECT_EQ(image.StoreHex(target), 1);
    }
    EXPECT_EQ(std::string(image.errorText),
              "StoreHex: error writing to hex file !\n" + target.string() + ": File too large");
    EXPECT_EQ(Names(dir.Path()), before);
    if (c.previous) {
      EXPECT_EQ(ReadFile(target), "the operator's previous file");
    }
  }
}

TEST(WholeFile, ReplacingKeepsThePermissionsAndTheLinkToTheFile) {
  TTempDir dir;
  THexFile image(0x1000);
  Fill(image);
  const fs::path kept = dir / "kept.hex";
  WriteFile(kept, "old");
  ASSERT_EQ(chmod(kept.c_str(), 0640), 0);
  ASSERT_EQ(image.StoreHex(kept), 0) << image.errorText;
  EXPECT_EQ(ModeOf(kept) & 07777, 0640u);
  THexFile back(0x1000);
  ASSERT_EQ(back.LoadHex(kept), 0) << back.errorText;
  EXPECT_EQ(back.data[0xFF], image.data[0xFF]);

  const mode_t mask = umask(022);
  umask(mask);
  ASSERT_EQ(image.StoreHex(dir / "new.hex"), 0) << image.errorText;
  EXPECT_EQ(ModeOf(dir / "new.hex") & 07777, 0666u & ~mask) << "a new file is made as any other";

  fs::create_symlink(kept, dir / "link.hex");
  WriteFile(kept, "old");
  ASSERT_EQ(image.StoreHex(dir / "link.hex"), 0) << image.errorText;
  EXPECT_TRUE(fs::is_symlink(dir / "link.hex"));
  EXPECT_EQ(ReadFile(kept), ReadFile(dir / "new.hex"));
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"kept.hex", "link.hex", "new.hex"}));
}

TEST(WholeFile, ATargetThatIsNotARegularFileIsWrittenIntoNeverReplaced) {
  TTempDir dir;
  THexFile image(0x1000);
  Fill(image);
  ASSERT_EQ(image.StoreHex(dir / "plain.hex"), 0) << image.errorText;
  const std::string text = ReadFile(dir / "plain.hex");

  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Nobody reads: the store fails at once instead of waiting for a reader.
  EXPECT_EQ(image.StoreHex(fifo), 1);
  EXPECT_EQ(std::string(image.errorText),
            "StoreHex: Can't create file !\n" + fifo.string() + ": No such device or address");
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(image.StoreHex(fifo), 0) << image.errorText;
  std::string got(text.size() + 16, '\0');
  const ssize_t n = read(reader, got.data(), got.size());
  close(reader);
  EXPECT_EQ(got.substr(0, n > 0 ? static_cast<size_t>(n) : 0), text);
  EXPECT_TRUE(S_ISFIFO(ModeOf(fifo)));
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"pipe", "plain.hex"}));

  ASSERT_EQ(image.StoreHex("/dev/null"), 0) << image.errorText;
  EXPECT_TRUE(S_ISCHR(ModeOf("/dev/null")));
  std::string reason;
  EXPECT_EQ(WriteWholeFile("/dev/null", "x", 1, reason), TWholeFileResult::kDone) << reason;
}

}  // namespace
