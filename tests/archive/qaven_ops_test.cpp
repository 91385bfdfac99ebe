// Adding entries, lookups by path, and the file-system helpers.

#include <gtest/gtest.h>

#include "archive/file_info.h"
#include "archive/qaven.h"
#include "tests/archive/archive_test_util.h"

namespace {

TEST(QavenOps, ImportFileReplacesInPlaceAndRefusesDirectoriesAndLimits) {
  CScratchDir dir;
  WriteBytes(dir.File("one"), Repeated(10, '1'));
  WriteBytes(dir.File("two"), Repeated(500, '2'));
  CQaven archive;
  // Three 10-byte files, a, b and c, in that order.
  for (const char* name : {"a", "b", "c"}) ASSERT_EQ(archive.ImportFile("", dir.File("one").c_str(), name, nullptr, 0, 10), 0);
  uint64_t stamp = 0x01D0000000000000ULL;
  // Importing over "b" keeps it at index 1 and takes the new 500 bytes and the given stamp as its
  // time.
  ASSERT_EQ(archive.ImportFile("\\", dir.File("two").c_str(), "b", &stamp, 0, 500), 0);
  ASSERT_EQ(archive.Root().ChildCount(), 3);
  EXPECT_STREQ(archive.Root().children[1].name, "b");
  EXPECT_EQ(archive.Root().children[1].time, stamp);
  EXPECT_EQ(archive.ReadFile("", "b"), Repeated(500, '2'));
  EXPECT_EQ(archive.ReadFile("", "c"), Repeated(10, '1'));

  // A directory named "sub" lets the first refused case clash with a directory's name.
  QAVEN_FILE sub;
  sub.SetName("sub");
  sub.flags = kQavenDirectoryFlag;
  ASSERT_TRUE(AppendQavenChild(archive.Root(), std::move(sub)));
  struct Case {
    const char* what;
    const char* directory;
    std::string source;
    const char* name;
    uint32_t high, size;
  } refused[] = {
      {"name of a directory", "", dir.File("one"), "sub", 0, 10},
      {"missing directory", "nowhere", dir.File("one"), "x", 0, 10},
      {"size high word", "", dir.File("one"), "x", 1, 10},
      {"above 5 MiB", "", dir.File("one"), "x", 0, 0x500001},
      {"missing source", "", dir.File("missing"), "x", 0, 10},
      {"source shorter than the size", "", dir.File("one"), "x", 0, 11},
  };
  // Each refused import returns 1 and adds nothing, so the root still holds a, b, c and sub.
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(archive.ImportFile(c.directory, c.source.c_str(), c.name, nullptr, c.high, c.size), 1);
  }
  EXPECT_EQ(archive.Root().ChildCount(), 4);
  // Size 0 takes the file's own length.
  ASSERT_EQ(archive.ImportFile("sub", dir.File("two").c_str(), "whole", nullptr, 0, 0), 0);
  EXPECT_EQ(archive.ReadFile("sub", "whole"), Repeated(500, '2'));
}

// "" and "\\" both name the root, so the second call finds the existing entry instead of adding
// one; a new empty file also gets a nonzero time.
TEST(QavenOps, AddEmptyFileAddsOnceAndNamesAreCut) {
  CQaven archive;
  EXPECT_EQ(archive.AddEmptyFile("", "200115a_ZEK.exe"), 0);
  EXPECT_EQ(archive.AddEmptyFile("\\", "200115a_ZEK.exe"), 0);
  EXPECT_EQ(archive.Root().ChildCount(), 1);
  EXPECT_NE(archive.Root().children[0].time, 0u);
  EXPECT_EQ(archive.AddEmptyFile("missing", "x"), 1);

  // Only the first 52 characters of a 60-character name are stored.
  std::string longName(60, 'n');
  EXPECT_EQ(archive.AddEmptyFile("", longName.c_str()), 0);
  EXPECT_EQ(std::string(archive.Root().children[1].name), std::string(52, 'n'));
  // Lookups compare at most 52 characters, so the long name finds the cut entry.
  EXPECT_EQ(archive.AddEmptyFile("", longName.c_str()), 0);
  EXPECT_EQ(archive.Root().ChildCount(), 2);
}

// The 4095 entries are appended directly; the 4096th, asked for through AddEmptyFile, is refused
// with 1 and the count stays the same.
TEST(QavenOps, DirectoryHoldsAtMost4095Children) {
  CQaven archive;
  char name[16];
  for (int i = 0; i < 4095; ++i) {
    std::snprintf(name, sizeof(name), "%d", i);
    QAVEN_FILE entry;
    entry.SetName(name);
    ASSERT_TRUE(AppendQavenChild(archive.Root(), std::move(entry)));
  }
  EXPECT_EQ(archive.Root().ChildCount(), 4095);
  EXPECT_EQ(archive.AddEmptyFile("", "one too many"), 1);
  EXPECT_EQ(archive.Root().ChildCount(), 4095);
}

TEST(QavenOps, LookupsWalkPaths) {
  CQaven archive;
  QAVEN_FILE a;
  a.SetName("A");
  a.flags = kQavenDirectoryFlag;
  ASSERT_TRUE(AppendQavenChild(archive.Root(), std::move(a)));
  // A null start means the walk begins at the root.
  QAVEN_FILE* dirA = archive.FindChild(nullptr, "A");
  QAVEN_FILE b;
  b.SetName("B");
  b.flags = kQavenDirectoryFlag;
  ASSERT_TRUE(AppendQavenChild(*dirA, std::move(b)));
  ASSERT_EQ(archive.AddEmptyFile("A\\B", "f"), 0);
  QAVEN_FILE* dirB = archive.FindDirectory(nullptr, "A\\B");
  ASSERT_NE(dirB, nullptr);
  QAVEN_FILE* file = archive.FindChild(dirB, "f");
  ASSERT_NE(file, nullptr);

  EXPECT_EQ(archive.FindDirectory(nullptr, ""), &archive.Root());
  EXPECT_EQ(archive.FindDirectory(nullptr, "\\"), &archive.Root());
  EXPECT_EQ(archive.FindDirectory(nullptr, "\\A"), dirA);
  EXPECT_EQ(archive.FindDirectory(dirA, "B"), dirB);
  EXPECT_EQ(archive.FindDirectory(nullptr, "A\\B\\f"), dirB);  // a file ends the walk at its directory
  // Lookups match case, so "a" does not find "A".
  EXPECT_EQ(archive.FindDirectory(nullptr, "a"), nullptr);
  EXPECT_EQ(archive.FindDirectory(nullptr, "A\\C"), nullptr);
  EXPECT_EQ(archive.FindEntry(nullptr, "A\\B\\f"), file);
  EXPECT_EQ(archive.FindEntry(nullptr, "A\\B"), dirB);
  EXPECT_EQ(archive.FindFile("A\\B", "f"), file);
  EXPECT_EQ(archive.FindFile("A", "B"), nullptr);  // a directory is no file
  EXPECT_EQ(archive.FindChild(file, "x"), nullptr);  // a file has no child array
  // A walk that starts from a file finds nothing, not even for the empty path.
  EXPECT_EQ(archive.FindDirectory(file, ""), nullptr);
}

// SplitPath splits at the last separator, whether '/' or '\\'; with no separator the directory is
// empty, a trailing dot is dropped from the name, and a trailing separator leaves the name empty.
TEST(FileInfo, SplitPathSplitsAtTheLastSeparatorOfEitherKind) {
  struct Case {
    const char* path;
    const char* directory;
    const char* name;
  } cases[] = {
      {"C:\\fw\\200114b_name.hex", "C:\\fw", "200114b_name.hex"},
      {"/home/op/fw/200114b_name.hex", "/home/op/fw", "200114b_name.hex"},
      {"/home/op\\fw/x.mot", "/home/op\\fw", "x.mot"},
      {"plain.hex", "", "plain.hex"},
      {"dir/name.", "dir", "name"},
      {"dir/", "dir", ""},
  };
  for (const Case& c : cases) {
    std::string directory, name;
    SplitPath(c.path, directory, name);
    EXPECT_EQ(directory, c.directory) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
  }
}

TEST(FileInfo, KindTimeAndSizeOfDiskFiles) {
  CScratchDir dir;
  std::string file = dir.File("f");
  WriteBytes(file, Repeated(1234, 1));
  // 2020-01-14 12:00:00 UTC as FILETIME.
  const uint64_t stamp = (1579003200ULL + 11644473600ULL) * 10000000ULL + 1234567;
  ASSERT_EQ(SetFileTime(file.c_str(), stamp), 0);
  uint64_t time = 0, size = 0;
  EXPECT_EQ(GetFileInfo(file.c_str(), &time, &size), FILE_KIND_FILE);
  EXPECT_EQ(size, 1234u);
  EXPECT_EQ(time, stamp);
  EXPECT_EQ(GetFileInfo(dir.path.c_str(), &time, &size), FILE_KIND_DIRECTORY);
  EXPECT_EQ(GetFileInfo(dir.File("missing").c_str(), &time, &size), FILE_KIND_NONE);
  // The Unix epoch is 11644473600 * 10^7 ticks after the FILETIME epoch.
  EXPECT_EQ(FileTimeFromTimespec(timespec{0, 0}), 116444736000000000ULL);
}

}  // namespace
