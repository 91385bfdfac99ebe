// CQaven against archives made without it, and a reader written without it
// against archives CQaven made.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "archive/qaven.h"
#include "tests/archive/archive_test_util.h"

namespace {

// Writes each byte as two lowercase hex digits, so the expected "data=" fields compare as plain
// text; an empty input gives an empty string, which is what the "empty" file's line expects.
std::string Hex(const TBytes& bytes) {
  std::string text;
  char two[3];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof(two), "%02x", b);
    text += two;
  }
  return text;
}

// Runs the reader script under python3 from RIZAVAZI_SOURCE_DIR, or from the current directory
// when that variable is unset, and returns the run's output while storing its exit status through
// status.
std::string RunReader(const std::string& archivePath, int* status) {
  const char* root = std::getenv("RIZAVAZI_SOURCE_DIR");
  std::string command = std::string("python3 ") + (root ? root : ".") + "/tests/archive/qaven_reader.py " +
                        archivePath;
  const TRun run = RunShell(command);
  *status = run.status;
  return run.out;
}

// Directory entries built here carry kQavenChildGrowth as their size; the reader reports 1580 for
// each of them after the save.
QAVEN_FILE Directory(const char* name) {
  QAVEN_FILE entry;
  entry.SetName(name);
  entry.flags = kQavenDirectoryFlag;
  entry.size = kQavenChildGrowth;
  return entry;
}

TEST(QavenInterop, IndependentReaderParsesWhatCQavenWrote) {
  CScratchDir dir;
  TBytes big = HexLikeText(40), small = Repeated(7, 'q'), noise = Noise(300);
  WriteBytes(dir.File("big"), big);
  WriteBytes(dir.File("small"), small);
  WriteBytes(dir.File("noise"), noise);
  std::string output = dir.File("host.exe");
  WriteBytes(output, Repeated(777, 0x90));

  // Root: big, sub\ (noise, deeper\ (small), empty), small. Positions go depth-first.
  CQaven archive;
  // A size equal to the file's length imports it whole; only big.hex ends up with a packed size,
  // while every other file is reported with packed=0.
  ASSERT_EQ(archive.ImportFile("", dir.File("big").c_str(), "big.hex", nullptr, 0, static_cast<uint32_t>(big.size())), 0);
  ASSERT_TRUE(AppendQavenChild(archive.Root(), Directory("sub")));
  // "\\" names the root just as "" does, so "tail" becomes the root's third child, after "sub".
  ASSERT_EQ(archive.ImportFile("\\", dir.File("small").c_str(), "tail", nullptr, 0, 7), 0);
  ASSERT_EQ(archive.ImportFile("sub", dir.File("noise").c_str(), "noise", nullptr, 0, 300), 0);
  ASSERT_TRUE(AppendQavenChild(*archive.FindDirectory(nullptr, "sub"), Directory("deeper")));
  ASSERT_EQ(archive.ImportFile("\\sub\\deeper", dir.File("small").c_str(), "small", nullptr, 0, 7), 0);
  ASSERT_EQ(archive.AddEmptyFile("sub", "empty"), 0);
  ASSERT_EQ(archive.SaveTo(output.c_str(), 777), 0);

  // The packed size is read only after SaveTo, and every later offset depends on it.
  uint32_t packed = archive.FindFile("", "big.hex")->packedSize;
  ASSERT_GT(packed, 0u);
  // root block 79..315 (3 children); big; sub block (3); noise; deeper block (1); small; empty; tail
  uint32_t big_at = 79 + 3 * 79, sub_at = big_at + packed, noise_at = sub_at + 3 * 79, deeper_at = noise_at + 300,
           small_at = deeper_at + 79, empty_at = small_at + 7, tail_at = empty_at, end = tail_at + 7;
  // Worked example: if packed were 100, then big_at=316, sub_at=416, noise_at=653, deeper_at=953,
  // small_at=1032, and empty_at=tail_at=1039, because "empty" takes no bytes; end=1046.
  std::ostringstream expected;
  expected << "start=1024 total=" << end << "\n"
           << "\\ dir offset=79 size=1580 packed=0 children=3 data=-\n"
           << "\\big.hex file offset=" << big_at << " size=" << big.size() << " packed=" << packed
           << " children=0 data=" << Hex(big) << "\n"
           << "\\sub dir offset=" << sub_at << " size=1580 packed=0 children=3 data=-\n"
           << "\\sub\\noise file offset=" << noise_at << " size=300 packed=0 children=0 data=" << Hex(noise) << "\n"
           << "\\sub\\deeper dir offset=" << deeper_at << " size=1580 packed=0 children=1 data=-\n"
           << "\\sub\\deeper\\small file offset=" << small_at << " size=7 packed=0 children=0 data=" << Hex(small)
           << "\n"
           << "\\sub\\empty file offset=" << empty_at << " size=0 packed=0 children=0 data=\n"
           << "\\tail file offset=" << tail_at << " size=7 packed=0 children=0 data=" << Hex(small) << "\n";
  int status = 0;
  // The reader's output must match line for line, in depth-first order, and the reader must exit
  // with status 0.
  EXPECT_EQ(RunReader(output, &status), expected.str());
  EXPECT_EQ(status, 0);
}

// An archive laid out by hand: a compressed file, a directory holding a plain
// file, and an empty file, with junk in the fields readers ignore.
TBytes HandMadeArchive(const TBytes& text, TBytes& stream) {
  // Compresses the text into stream, which the caller gets back to size its own checks.
  stream.resize(compressBound(text.size()));
  uLongf streamLength = stream.size();
  compress(stream.data(), &streamLength, text.data(), text.size());
  stream.resize(streamLength);
  const uint32_t p = static_cast<uint32_t>(stream.size());
  TBytes body;
  // The root claims three children in the low bits of 0x8003; its size 4242 and the last field are
  // junk, and after opening the root's size reads back as 3*79.
  Append(body, RecordBytes("", 79, 4242, 0, 1, 0x8003, 0xDEADBEEF));
  // 316 is 79 plus three 79-byte records, the first byte after the root's block; the fifth field,
  // 2, is the time checked later.
  Append(body, RecordBytes("packed.hex", 316, static_cast<uint32_t>(text.size()), p, 2, 0, 0x12345678));
  // The directory's one-record block begins right after the stream; its size of 9999 is junk.
  Append(body, RecordBytes("dir", 316 + p, 9999, 0, 3, 0x8001, 0xFFFFFFFF));
  // "empty" points past the dir block and plain.txt's 5 bytes, where the layout would put it; it
  // holds zero bytes.
  Append(body, RecordBytes("empty", 316 + p + 79 + 5, 0, 0, 4, 0));
  Append(body, stream);
  // plain.txt comes just after the 79-byte block of "dir".
  Append(body, RecordBytes("plain.txt", 316 + p + 79, 5, 0, 5, 0));
  Append(body, TBytes{'h', 'e', 'l', 'l', 'o'});
  // With a 4000-byte host in front, the test expects the archive to start at 4096.
  return WithArchive(4000, body);
}

TEST(QavenInterop, CQavenReadsAHandMadeArchiveWithAndWithoutContents) {
  CScratchDir dir;
  TBytes text = HexLikeText(30), stream;
  std::string path = dir.File("hand.exe");
  WriteBytes(path, HandMadeArchive(text, stream));
  for (bool withoutContents : {false, true}) {
    SCOPED_TRACE(withoutContents);
    CQaven archive;
    ASSERT_EQ(archive.Open(path.c_str(), withoutContents), QAVEN_OPEN_OK);
    EXPECT_EQ(archive.ArchiveStart(), 4096u);
    EXPECT_EQ(archive.Root().ChildCount(), 3);
    EXPECT_EQ(archive.Root().size, 3u * 79u);
    EXPECT_EQ(archive.FindFile("", "packed.hex")->time, 2u);
    // Without contents nothing is loaded at open, yet the next line still reads the text, so
    // ReadFile must fetch it from the file.
    EXPECT_EQ(archive.FindFile("", "packed.hex")->contentLoaded, !withoutContents);
    EXPECT_EQ(archive.ReadFile("", "packed.hex"), text);
    EXPECT_EQ(archive.ReadFile("\\dir", "plain.txt"), (TBytes{'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(archive.ReadFile("", "empty"), TBytes{});
    // A directory's name gives no content.
    EXPECT_EQ(archive.ReadFile("", "dir"), std::nullopt);
    EXPECT_EQ(archive.ReadFile("", "Packed.hex"), std::nullopt);  // names are case-sensitive
  }
}

}  // namespace
