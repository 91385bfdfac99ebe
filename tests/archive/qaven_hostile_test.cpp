// Damaged and hostile archives: every size, count and offset comes from the
// file, and none of them may make the reader crash, read outside the file or
// allocate more than the file holds. What a damaged open keeps cannot be read
// or saved unless its content was found where the layout puts it.
// Run under the address sanitizer too.

#include <gtest/gtest.h>
#include <zlib.h>

#include "archive/qaven.h"
#include "tests/archive/archive_test_util.h"

namespace {

TBytes Stream(const TBytes& plain) {
  TBytes stream(compressBound(plain.size()));
  uLongf length = stream.size();
  compress(stream.data(), &length, plain.data(), plain.size());
  stream.resize(length);
  return stream;
}

struct THostileCase {
  const char* what;
  TBytes body;                // everything after the marker
  int openResult;             // with contents
  int children;               // root children kept after Open
  const char* readable;       // a file that must still read, or nullptr
  const char* unreadable;     // a file whose read must fail, or nullptr
};

std::vector<THostileCase> HostileCases() {
  TBytes text = HexLikeText(20);
  TBytes stream = Stream(text);
  uint32_t p = static_cast<uint32_t>(stream.size());
  uint32_t n = static_cast<uint32_t>(text.size());
  std::vector<THostileCase> cases;
  auto add = [&](const char* what, std::vector<TBytes> parts, int result, int children, const char* readable,
                 const char* unreadable) {
    TBytes body;
    for (const TBytes& part : parts) Append(body, part);
    cases.push_back({what, body, result, children, readable, unreadable});
  };
  TBytes good = RecordBytes("good", 79 + 2 * 79, 3, 0, 0, 0);
  // 6 MiB of zeros: a genuine stream for a size no import can produce.
  TBytes bigStream = Stream(TBytes(6 << 20, 0));
  uint32_t bigPacked = static_cast<uint32_t>(bigStream.size());

  add("child count far beyond the file", {RecordBytes("", 79, 0, 0, 0, 0x8FFF), good}, QAVEN_OPEN_BAD_TREE, 1,
      nullptr, "good");
  add("packed size beyond the file",
      {RecordBytes("", 79, 0, 0, 0, 0x8002), RecordBytes("a", 237, 3, 0, 0, 0),
       RecordBytes("huge", 240, 100, 0xFFFFFFF0u, 0, 0), TBytes{'a', 'b', 'c'}},
      QAVEN_OPEN_BAD_TREE, 2, "a", "huge");
  add("two children claimed, one record held, packed size 3 GB",
      {RecordBytes("", 79, 0, 0, 0, 0x8002), RecordBytes("fw.hex", 237, 0xC0000000u, 0xC0000000u, 0, 0)},
      QAVEN_OPEN_BAD_TREE, 1, nullptr, "fw.hex");
  add("plain size beyond the file",
      {RecordBytes("", 79, 0, 0, 0, 0x8001), RecordBytes("huge", 158, 0xFFFFFFFFu, 0, 0, 0), TBytes(50, 1)},
      QAVEN_OPEN_BAD_TREE, 1, nullptr, "huge");
  add("truncated stream",
      {RecordBytes("", 79, 0, 0, 0, 0x8002), RecordBytes("a", 237, 3, 0, 0, 0),
       RecordBytes("cut", 240, n, p, 0, 0), TBytes{'a', 'b', 'c'}, TBytes(stream.begin(), stream.begin() + p / 2)},
      QAVEN_OPEN_BAD_TREE, 2, "a", "cut");
  add("offset two bytes past where the layout puts the content",
      {RecordBytes("", 79, 0, 0, 0, 0x8002), RecordBytes("a", 237, 3, 0, 0, 0), RecordBytes("b", 242, 3, 0, 0, 0),
       TBytes{'a', 'b', 'c'}, TBytes{'x', 'y', 'z', '!', '!'}},
      QAVEN_OPEN_BAD_TREE, 2, "a", "b");
  add("offset that points back at an earlier content",
      {RecordBytes("", 79, 0, 0, 0, 0x8002), RecordBytes("a", 237, 3, 0, 0, 0), RecordBytes("b", 237, 3, 0, 0, 0),
       TBytes{'a', 'b', 'c'}, TBytes{'x', 'y', 'z'}},
      QAVEN_OPEN_BAD_TREE, 2, "a", "b");
  add("directory block away from its offset",
      {RecordBytes("", 79, 0, 0, 0, 0x8001), RecordBytes("d", 160, 0, 0, 0, 0x8001), RecordBytes("f", 237, 1, 0, 0, 0),
       TBytes{'!'}},
      QAVEN_OPEN_BAD_TREE, 1, nullptr, nullptr);
  add("root offset other than 79", {RecordBytes("", 80, 0, 0, 0, 0x8001), RecordBytes("f", 158, 1, 0, 0, 0), TBytes{'!'}},
      QAVEN_OPEN_BAD_TREE, 0, nullptr, "f");
  add("size beyond anything importable, backed by a real stream",
      {RecordBytes("", 79, 0, 0, 0, 0x8001), RecordBytes("big", 158, 6 << 20, bigPacked, 0, 0), bigStream},
      QAVEN_OPEN_OK, 1, nullptr, "big");
  add("size of 2.2 GB claimed by a 2.2 MB entry",
      {RecordBytes("", 79, 0, 0, 0, 0x8001), RecordBytes("bomb", 158, 2200000000u, 2200000, 0, 0),
       Noise(2200000)},
      QAVEN_OPEN_OK, 1, nullptr, "bomb");
  add("stream shorter than its size",
      {RecordBytes("", 79, 0, 0, 0, 0x8001), RecordBytes("s", 158, n + 1, p, 0, 0), stream}, QAVEN_OPEN_OK, 1,
      nullptr, "s");
  add("stream longer than its size",
      {RecordBytes("", 79, 0, 0, 0, 0x8001), RecordBytes("s", 158, n - 1, p, 0, 0), stream}, QAVEN_OPEN_OK, 1,
      nullptr, "s");
  add("size that no stream of that length can reach",
      {RecordBytes("", 79, 0, 0, 0, 0x8001), RecordBytes("s", 158, 0xFFFFFFFFu, p, 0, 0), stream}, QAVEN_OPEN_OK, 1,
      nullptr, "s");
  add("stream of garbage",
      {RecordBytes("", 79, 0, 0, 0, 0x8001), RecordBytes("s", 158, 1000, 40, 0, 0), TBytes(40, 0x77)},
      QAVEN_OPEN_OK, 1, nullptr, "s");
  add("directory block cut short",
      {RecordBytes("", 79, 0, 0, 0, 0x8002), RecordBytes("a", 237, 0, 0, 0, 0),
       RecordBytes("d", 237, 0, 0, 0, 0x8005), RecordBytes("x", 0, 0, 0, 0, 0)},
      QAVEN_OPEN_BAD_TREE, 2, "a", nullptr);
  add("root record cut short", {TBytes(40, 0)}, QAVEN_OPEN_BAD_TREE, 0, nullptr, nullptr);
  add("root record that is no directory", {RecordBytes("", 79, 3, 0, 0, 0x0002), good, good}, QAVEN_OPEN_BAD_TREE,
      0, nullptr, nullptr);
  add("name without terminator",
      {RecordBytes("", 79, 0, 0, 0, 0x8001), RecordBytes(std::string(53, 'z'), 158, 1, 0, 0, 0), TBytes{'!'}},
      QAVEN_OPEN_OK, 1, nullptr, nullptr);
  return cases;
}

TEST(QavenHostile, DamagedArchivesGiveTheRightResultAndKeepWhatWasRead) {
  for (const THostileCase& c : HostileCases()) {
    SCOPED_TRACE(c.what);
    CScratchDir dir;
    std::string path = dir.File("bad.exe");
    WriteBytes(path, WithArchive(600, c.body));
    for (bool withoutContents : {false, true}) {
      CQaven archive;
      EXPECT_EQ(archive.Open(path.c_str(), withoutContents), c.openResult);
      EXPECT_EQ(archive.Root().ChildCount(), c.children);
      EXPECT_EQ(archive.Root().children.size(), static_cast<size_t>(c.children));
      if (c.readable) {
        EXPECT_TRUE(archive.ReadFile("", c.readable).has_value()) << c.readable;
      }
      if (c.unreadable) {
        EXPECT_FALSE(archive.ReadFile("", c.unreadable).has_value()) << c.unreadable;
      }
      for (const QAVEN_FILE& child : archive.Root().children) EXPECT_EQ(child.name[52], 0);
    }
  }
}

TEST(QavenHostile, BothReadersRefuseAnOffsetThatDisagreesWithTheLayout) {
  // One reader follows the order of the contents, the other the records'
  // offsets; they can only agree when the two are the same.
  struct Case {
    const char* what;
    uint32_t offset;
  } cases[] = {{"just past the end", 159}, {"far past the end", 0xFFFFFFF0u}, {"inside", 158}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CScratchDir dir;
    std::string path = dir.File("bad.exe");
    TBytes body = RecordBytes("", 79, 0, 0, 0, 0x8001);
    Append(body, RecordBytes("f", c.offset, 1, 0, 0, 0));
    body.push_back('k');
    WriteBytes(path, WithArchive(100, body));
    for (bool withoutContents : {false, true}) {
      CQaven archive;
      EXPECT_EQ(archive.Open(path.c_str(), withoutContents), c.offset == 158 ? QAVEN_OPEN_OK : QAVEN_OPEN_BAD_TREE);
      auto bytes = archive.ReadFile("", "f");
      EXPECT_EQ(bytes.has_value(), c.offset == 158);
    }
  }
}

TEST(QavenHostile, SavingAfterADamagedOpenWritesNothing) {
  // The root claims two children but the file holds one record, whose packed
  // size is 3 GB: nothing of it may reach the saved copy.
  CScratchDir dir;
  std::string path = dir.File("damaged.exe");
  TBytes body = RecordBytes("", 79, 0, 0, 0, 0x8002);
  Append(body, RecordBytes("fw.hex", 237, 0xC0000000u, 0xC0000000u, 0, 0));
  WriteBytes(path, WithArchive(0, body));
  ASSERT_EQ(ReadBytes(path).size(), 190u);
  std::string copy = dir.File("copy.exe");
  WriteBytes(copy, Repeated(300, 0x11));
  CQaven archive;
  ASSERT_EQ(archive.Open(path.c_str(), true), QAVEN_OPEN_BAD_TREE);
  EXPECT_EQ(archive.SaveTo(copy.c_str(), 512), 1);
  EXPECT_EQ(ReadBytes(copy), Repeated(300, 0x11));
  // The same tree saves once the damaged record is gone.
  archive.Clear();
  ASSERT_EQ(archive.AddEmptyFile("", "200115a_ZEK.exe"), 0);
  EXPECT_EQ(archive.SaveTo(copy.c_str(), 512), 0);
}

TEST(QavenHostile, SaveRefusesToFillContentTheSourceNoLongerHolds) {
  // Opened without contents, then the source shrinks under it: the missing
  // content is longer than the whole source, so no zeros are written for it.
  CScratchDir dir;
  std::string path = dir.File("source.exe");
  TBytes noise = Noise(1000);
  TBytes body = RecordBytes("", 79, 0, 0, 0, 0x8001);
  Append(body, RecordBytes("n.bin", 158, 1000, 0, 0, 0));
  Append(body, noise);
  WriteBytes(path, WithArchive(0, body));
  CQaven archive;
  ASSERT_EQ(archive.Open(path.c_str(), true), QAVEN_OPEN_OK);
  WriteBytes(path, Repeated(100, 0));
  std::string target = dir.File("target.exe");
  WriteBytes(target, Repeated(10, 0x22));
  EXPECT_NE(archive.SaveTo(target.c_str(), 0), 0);
  EXPECT_EQ(ReadBytes(target), Repeated(10, 0x22));
}

TEST(QavenHostile, OpenFromMemoryReadsAsTheFileDoes) {
  CScratchDir dir;
  TBytes text = HexLikeText(20);
  TBytes stream = Stream(text);
  TBytes body = RecordBytes("", 79, 0, 0, 0, 0x8002);
  Append(body, RecordBytes("a", 237, 3, 0, 0, 0));
  Append(body, RecordBytes("t.hex", 240, static_cast<uint32_t>(text.size()), static_cast<uint32_t>(stream.size()), 0, 0));
  Append(body, TBytes{'a', 'b', 'c'});
  Append(body, stream);
  TBytes file = WithArchive(700, body);
  for (bool withoutContents : {false, true}) {
    CQaven archive;
    ASSERT_EQ(archive.OpenFromMemory(file.data(), file.size(), withoutContents), QAVEN_OPEN_OK);
    EXPECT_EQ(archive.ArchiveStart(), 768u);
    EXPECT_EQ(archive.ReadFile("", "t.hex"), text);
    EXPECT_EQ(archive.ReadFile("", "a"), (TBytes{'a', 'b', 'c'}));
  }
  CQaven empty;
  EXPECT_EQ(empty.OpenFromMemory(nullptr, 0, false), QAVEN_OPEN_NO_ARCHIVE);
}

TEST(QavenHostile, DeepNestingStopsWithoutExhaustingTheStack) {
  CScratchDir dir;
  std::string path = dir.File("deep.exe");
  TBytes body = RecordBytes("", 79, 0, 0, 0, 0x8001);
  for (uint32_t level = 0; level < 20000; ++level) Append(body, RecordBytes("d", 158 + 79 * level, 0, 0, 0, 0x8001));
  WriteBytes(path, WithArchive(0, body));
  CQaven archive;
  EXPECT_EQ(archive.Open(path.c_str(), false), QAVEN_OPEN_BAD_TREE);
  EXPECT_EQ(archive.Root().ChildCount(), 1);
}

TEST(QavenHostile, ChildBlocksOnlyEverComeFromTheFile) {
  // Every directory claims the full 4095 children but the file holds few
  // records: the reader must not build more entries than the file contains.
  CScratchDir dir;
  std::string path = dir.File("claims.exe");
  TBytes body = RecordBytes("", 79, 0, 0, 0, 0x8FFF);
  for (int i = 0; i < 100; ++i) Append(body, RecordBytes("d", 0, 0, 0, 0, 0x8FFF));
  WriteBytes(path, WithArchive(0, body));
  CQaven archive;
  EXPECT_EQ(archive.Open(path.c_str(), false), QAVEN_OPEN_BAD_TREE);
  EXPECT_EQ(archive.Root().ChildCount(), 100);
  size_t total = 0;
  for (const QAVEN_FILE& child : archive.Root().children) total += child.children.size();
  EXPECT_EQ(total, 0u);
}

}  // namespace
