// The bytes CQaven writes and reads: layout, placement after a host, the
// compression rule, and agreement with a reader written from the layout alone.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "archive/qaven.h"
#include "tests/archive/archive_test_util.h"

namespace {

// Builds host files filled with 0x5A bytes, saves archives into them through CQaven, and checks
// the raw result byte by byte with Le32 and Le16 at fixed offsets inside 79-byte records that
// follow a 32-byte marker. Each test then reopens the file with a fresh CQaven to confirm the
// round trip. SaveUpdaterLike is the shared setup: it opens a file that holds no archive yet,
// imports one text entry and one empty entry, and saves in place. Record offsets count from the
// body just past the marker; +53 is the content or child offset, +57 the size, +61 the packed size
// and +73 the flag word.
constexpr uint32_t kRecord = 79;

// Builds the archive the updater builder writes: a HEX text and an empty
// marker entry, appended to a host of `hostLength` bytes.
std::string SaveUpdaterLike(const CScratchDir& dir, size_t hostLength, const TBytes& hex) {
  std::string hexPath = dir.File("200114b_name.hex");
  std::string output = dir.File("out.bin");
  WriteBytes(hexPath, hex);
  WriteBytes(output, Repeated(hostLength, 0x5A));
  CQaven archive;
  // Opening a file with no marker reports NO_ARCHIVE but leaves the object ready to build one.
  // ArchiveStart is then the plain, unrounded file length, and the rounding to 256 happens only on
  // save.
  EXPECT_EQ(archive.Open(output.c_str(), true), QAVEN_OPEN_NO_ARCHIVE);
  EXPECT_EQ(archive.ArchiveStart(), hostLength);
  EXPECT_EQ(archive.ImportFile("\\", hexPath.c_str(), "200114b_name.hex", nullptr, 0,
                               static_cast<uint32_t>(hex.size())),
            0);
  EXPECT_EQ(archive.AddEmptyFile("\\", "200115a_ZEK.exe"), 0);
  EXPECT_EQ(archive.Save(), 0);
  return output;
}

TEST(QavenFormat, UpdaterArchiveLayoutMatchesTheTable) {
  CScratchDir dir;
  TBytes hex = HexLikeText(200);
  std::string output = SaveUpdaterLike(dir, 300, hex);
  TBytes file = ReadBytes(output);

  const size_t start = 512;  // 300 rounded up to 256
  for (size_t i = 300; i < start; ++i) ASSERT_EQ(file[i], 0) << "gap byte " << i;
  TBytes marker = MarkerBytes();
  ASSERT_TRUE(std::equal(marker.begin(), marker.end(), file.begin() + start));
  // All record and content offsets below count from here, just past the 32-byte marker.
  const size_t body = start + 32;

  // Root: empty name, child block at 79, capacity 1580, directory with 2 children.
  EXPECT_EQ(file[body], 0);
  EXPECT_EQ(Le32(file, body + 53), kRecord);
  EXPECT_EQ(Le32(file, body + 57), 1580u);
  // A directory keeps its packed-size field at zero, and 0x8002 is the directory bit with a child
  // count of 2.
  EXPECT_EQ(Le32(file, body + 61), 0u);
  EXPECT_EQ(Le16(file, body + 73), 0x8002);

  // Child block at 79-236; the stream at 237; the marker entry right after it.
  size_t hexRecord = body + 79, markRecord = body + 158;
  EXPECT_STREQ(reinterpret_cast<const char*>(&file[hexRecord]), "200114b_name.hex");
  // 237 is three records (root plus two children), so content data follows the whole child block.
  EXPECT_EQ(Le32(file, hexRecord + 53), 237u);
  EXPECT_EQ(Le32(file, hexRecord + 57), hex.size());
  uint32_t packed = Le32(file, hexRecord + 61);
  ASSERT_GT(packed, 0u);
  ASSERT_LT(packed, hex.size());
  EXPECT_EQ(Le16(file, hexRecord + 73), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(&file[markRecord]), "200115a_ZEK.exe");
  // The empty entry still gets an offset, pointing just past the previous stream, with both sizes
  // zero.
  EXPECT_EQ(Le32(file, markRecord + 53), 237u + packed);
  EXPECT_EQ(Le32(file, markRecord + 57), 0u);
  EXPECT_EQ(Le32(file, markRecord + 61), 0u);
  // Nothing follows the last stream, so the file ends exactly there.
  EXPECT_EQ(file.size(), body + 237 + packed);

  // The stream is what zlib's compress makes at the default level.
  TBytes expected(compressBound(hex.size()));
  uLongf expectedLength = expected.size();
  ASSERT_EQ(compress(expected.data(), &expectedLength, hex.data(), hex.size()), Z_OK);
  // Equal length and bytes pin the stored stream to a plain compress() call, with no extra header
  // around it.
  ASSERT_EQ(expectedLength, packed);
  EXPECT_EQ(0, std::memcmp(expected.data(), &file[body + 237], packed));
}

TEST(QavenFormat, HostLengthDecidesWhereTheArchiveStarts) {
  struct Case {
    size_t host, start;
  } cases[] = {{0, 0}, {1000, 1024}, {2048, 2048}, {2049, 2304}};
  // Starts round the host length up to a multiple of 256: 1000 goes to 1024, 2048 stays, 2049 goes
  // to 2304, and an empty host starts at 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    CScratchDir dir;
    std::string output = SaveUpdaterLike(dir, c.host, HexLikeText(10));
    TBytes file = ReadBytes(output);
    for (size_t i = 0; i < c.host; ++i) ASSERT_EQ(file[i], 0x5A);
    // The padding between the host bytes and the marker must be zeros.
    for (size_t i = c.host; i < c.start; ++i) ASSERT_EQ(file[i], 0);
    TBytes marker = MarkerBytes();
    EXPECT_TRUE(std::equal(marker.begin(), marker.end(), file.begin() + c.start));
    CQaven again;
    EXPECT_EQ(again.Open(output.c_str(), false), QAVEN_OPEN_OK);
    EXPECT_EQ(again.ArchiveStart(), c.start);
    EXPECT_EQ(again.ReadFile("", "200114b_name.hex"), HexLikeText(10));
  }
}

TEST(QavenFormat, StartBeyondTheEndFillsTheGapWithZeros) {
  CScratchDir dir;
  std::string output = dir.File("short");
  WriteBytes(output, Repeated(100, 0x5A));
  CQaven archive;
  ASSERT_EQ(archive.AddEmptyFile("", "x"), 0);
  // SaveTo takes the start explicitly; 40000 rounds up to 40192, well past the 100-byte file end,
  // so the file has to be extended.
  ASSERT_EQ(archive.SaveTo(output.c_str(), 40000), 0);
  TBytes file = ReadBytes(output);
  // Marker, root record and the one child: 40192 + 32 + 158 = 40382 bytes.
  ASSERT_EQ(file.size(), 40192u + 32u + 2u * 79u);
  // Every byte from the old end at 100 up to the start, 40092 in all, must be zero.
  EXPECT_EQ(std::count(file.begin() + 100, file.begin() + 40192, 0), 40092);
  CQaven again;
  EXPECT_EQ(again.Open(output.c_str(), false), QAVEN_OPEN_OK);
  EXPECT_EQ(again.ArchiveStart(), 40192u);
}

TEST(QavenFormat, TwentyFirstChildGrowsTheChildArray) {
  CScratchDir dir;
  std::string output = dir.File("grow.bin");
  WriteBytes(output, {});
  CQaven archive;
  for (int i = 0; i < 21; ++i) {
    char name[16];
    std::snprintf(name, sizeof(name), "entry%02d", i);
    ASSERT_EQ(archive.AddEmptyFile("\\", name), 0);
    // The root's capacity holds 20 records (20 × 79 = 1580); the twenty-first child doubles it to
    // 40 records, 3160.
    EXPECT_EQ(archive.Root().size, i < 20 ? 1580u : 3160u) << "after child " << i + 1;
  }
  ASSERT_EQ(archive.SaveTo(output.c_str(), 0), 0);
  TBytes file = ReadBytes(output);
  // The saved root keeps the grown capacity rather than the used size.
  EXPECT_EQ(Le32(file, 32 + 57), 3160u);
  EXPECT_EQ(Le16(file, 32 + 73), 0x8000 | 21);
  // Marker, root and 21 records; empty entries add no content bytes.
  EXPECT_EQ(file.size(), 32u + 79u * 22u);

  CQaven again;
  ASSERT_EQ(again.Open(output.c_str(), false), QAVEN_OPEN_OK);
  EXPECT_EQ(again.Root().size, 21u * 79u);  // after reading, the exact child block
  EXPECT_EQ(again.Root().ChildCount(), 21);
}

TEST(QavenFormat, CompressionOnlyAboveOneHundredBytesAndOnlyWhenItShrinks) {
  struct Case {
    const char* what;
    TBytes content;
    bool packed;
  } cases[] = {
      {"100 repeated bytes", Repeated(100, 'A'), false},
      {"101 repeated bytes", Repeated(101, 'A'), true},
      {"1000 incompressible bytes", Noise(1000), false},
      {"empty file", {}, false},
  };
  // Only content longer than 100 bytes is tried, and the packed stream is kept only when it is
  // smaller; packedSize 0 means stored as is, as the 100-byte, noise and empty cases show.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CScratchDir dir;
    std::string source = dir.File("source"), output = dir.File("archive");
    WriteBytes(source, c.content);
    WriteBytes(output, {});
    CQaven archive;
    ASSERT_EQ(archive.ImportFile("", source.c_str(), "f", nullptr, 0, static_cast<uint32_t>(c.content.size())), 0);
    QAVEN_FILE* entry = archive.FindFile("", "f");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->size, c.content.size());
    EXPECT_EQ(entry->packedSize != 0, c.packed);
    if (c.packed) {
      EXPECT_LT(entry->packedSize, c.content.size());
    }
    ASSERT_EQ(archive.SaveTo(output.c_str(), 0), 0);
    CQaven again;
    ASSERT_EQ(again.Open(output.c_str(), false), QAVEN_OPEN_OK);
    // The choice survives a save and reopen, and ReadFile returns the original bytes either way.
    EXPECT_EQ(again.FindFile("", "f")->packedSize, entry->packedSize);
    EXPECT_EQ(again.ReadFile("", "f"), c.content);
  }
}

TEST(QavenFormat, EmptyArchiveCutsAPreviousOneAway) {
  CScratchDir dir;
  std::string output = SaveUpdaterLike(dir, 1000, HexLikeText(50));
  // Unusual permission bits let the last check see whether the replaced file kept them.
  chmod(output.c_str(), 0751);
  CQaven archive;
  ASSERT_EQ(archive.Open(output.c_str(), true), QAVEN_OPEN_OK);
  ASSERT_EQ(archive.ArchiveStart(), 1024u);
  archive.Clear();
  ASSERT_EQ(archive.Save(), 0);
  TBytes file = ReadBytes(output);
  // Saving with no entries truncates at the archive start and drops the marker; the 24 padding
  // zeros after the 1000-byte host remain, giving 1024.
  ASSERT_EQ(file.size(), 1024u);
  for (size_t i = 0; i < 1000; ++i) ASSERT_EQ(file[i], 0x5A);
  EXPECT_EQ(archive.Open(output.c_str(), true), QAVEN_OPEN_NO_ARCHIVE);
  // Save goes through a .tmp file, which must not linger afterwards.
  EXPECT_FALSE(std::filesystem::exists(output + ".tmp"));
  struct stat st {};
  ASSERT_EQ(stat(output.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0751u);  // the copy that replaced it kept the permission bits
}

TEST(QavenFormat, ShorterArchiveReplacesALongerOneWithoutLeftovers) {
  CScratchDir dir;
  // The noise stays uncompressed, so this first archive is more than 20000 bytes long.
  std::string output = SaveUpdaterLike(dir, 700, Noise(20000));
  std::string small = dir.File("small");
  WriteBytes(small, Repeated(10, 'x'));
  CQaven archive;
  ASSERT_EQ(archive.Open(output.c_str(), false), QAVEN_OPEN_OK);
  // Importing under an existing name replaces that entry instead of adding a third one.
  ASSERT_EQ(archive.ImportFile("", small.c_str(), "200114b_name.hex", nullptr, 0, 10), 0);
  ASSERT_EQ(archive.Save(), 0);
  // 700 rounds to 768; then the marker, three records and the 10 raw bytes (too short to
  // compress), so nothing of the longer old archive is left.
  EXPECT_EQ(ReadBytes(output).size(), 768u + 32u + 79u * 3u + 10u);
  CQaven again;
  ASSERT_EQ(again.Open(output.c_str(), false), QAVEN_OPEN_OK);
  EXPECT_EQ(again.ReadFile("", "200114b_name.hex"), Repeated(10, 'x'));
  EXPECT_NE(again.FindFile("", "200115a_ZEK.exe"), nullptr);
}

TEST(QavenFormat, SavingOverItsOwnFileKeepsContentsThatWereNotLoaded) {
  CScratchDir dir;
  TBytes hex = HexLikeText(300);
  std::string output = SaveUpdaterLike(dir, 1500, hex);
  CQaven archive;
  ASSERT_EQ(archive.Open(output.c_str(), true), QAVEN_OPEN_OK);
  // After Open the entry's content still lives only in the file, so Save must copy it out of the
  // very file it is overwriting.
  ASSERT_FALSE(archive.FindFile("", "200114b_name.hex")->contentLoaded);
  ASSERT_EQ(archive.AddEmptyFile("", "note"), 0);
  ASSERT_EQ(archive.Save(), 0);
  CQaven again;
  ASSERT_EQ(again.Open(output.c_str(), false), QAVEN_OPEN_OK);
  // The two old entries plus note.
  EXPECT_EQ(again.Root().ChildCount(), 3);
  EXPECT_EQ(again.ReadFile("", "200114b_name.hex"), hex);
}

TEST(QavenFormat, MarkerOnlyCountsOnTheGrid) {
  struct Case {
    size_t markerAt;
    int result;
  } cases[] = {{100, QAVEN_OPEN_NO_ARCHIVE}, {300, QAVEN_OPEN_NO_ARCHIVE}, {512, QAVEN_OPEN_OK},
               {256 * 1024 + 256, QAVEN_OPEN_OK}, {256 * 1024 - 128, QAVEN_OPEN_NO_ARCHIVE}};
  // The marker is looked for only at multiples of 256: 100, 300 and 262016 miss, while 512 and
  // 262400 hit.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markerAt);
    CScratchDir dir;
    TBytes file = Repeated(c.markerAt, 0x11);
    Append(file, MarkerBytes());
    // A directory record with flag 0x8000 and no children after the marker forms a valid empty
    // archive.
    Append(file, RecordBytes("", 79, 0, 0, 0, 0x8000));
    std::string path = dir.File("f");
    WriteBytes(path, file);
    CQaven archive;
    EXPECT_EQ(archive.Open(path.c_str(), false), c.result);
    // Without an archive, ArchiveStart falls back to the file length.
    EXPECT_EQ(archive.ArchiveStart(), c.result == QAVEN_OPEN_OK ? c.markerAt : file.size());
  }
}

TEST(QavenFormat, MissingFileAndFileWithoutArchive) {
  CScratchDir dir;
  CQaven archive;
  EXPECT_EQ(archive.Open(dir.File("missing").c_str(), false), QAVEN_OPEN_NO_FILE);
  EXPECT_EQ(archive.Open(dir.path.c_str(), false), QAVEN_OPEN_NO_FILE);  // a directory is no archive file
  std::string earlier = SaveUpdaterLike(dir, 10, HexLikeText(3));
  ASSERT_EQ(archive.Open(earlier.c_str(), false), QAVEN_OPEN_OK);
  ASSERT_EQ(archive.Root().ChildCount(), 2);
  std::string plain = dir.File("plain");
  WriteBytes(plain, Noise(70000));
  // A failed Open resets the object: the earlier two-entry tree is dropped, the root returns to an
  // empty directory with the default 1580 capacity, and path and start point at the new file.
  EXPECT_EQ(archive.Open(plain.c_str(), false), QAVEN_OPEN_NO_ARCHIVE);  // the earlier tree is gone
  EXPECT_EQ(archive.ArchiveStart(), 70000u);
  EXPECT_EQ(archive.ArchivePath(), plain);
  EXPECT_EQ(archive.Root().size, 1580u);
  EXPECT_EQ(archive.Root().ChildCount(), 0);
}

}  // namespace
