#pragma once
// The bytes of a QAVEN archive: the marker that opens it and the 79-byte entry
// record used for the root, every directory and every file. All integers are
// little-endian; the layout is fixed and must never change, because special
// updaters already in the field carry archives written this way.

#include <cstdint>
#include <vector>

constexpr int kQavenMarkerSize = 32;
constexpr int kQavenRecordSize = 79;
constexpr int kQavenNameSize = 53;  // 52 characters and the terminating NUL
constexpr int kQavenNameMax = 52;
constexpr uint32_t kQavenChildGrowth = 1580;  // 20 records
constexpr uint16_t kQavenDirectoryFlag = 0x8000;
constexpr uint16_t kQavenChildCountMask = 0x0FFF;
constexpr int kQavenMaxChildren = 4095;
constexpr uint32_t kQavenPlainLimit = 100;         // files up to this size are never compressed
constexpr uint32_t kQavenImportLimit = 0x500000;   // largest file taken from disk
constexpr int kQavenAlignment = 256;

// One entry in memory: the stored fields plus what the entry owns. A directory
// owns its child array (records in directory order, `size` = capacity in
// bytes); a file owns its stored content (the zlib stream, or the plain bytes
// when `packedSize` is 0), which is absent until loaded.
struct QAVEN_FILE {
  char name[kQavenNameSize] = {};
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t packedSize = 0;
  uint64_t time = 0;  // FILETIME
  uint16_t flags = 0;

  std::vector<QAVEN_FILE> children;
  std::vector<uint8_t> content;
  bool contentLoaded = false;
  // Set by Open when the entry's content (a directory: its child block) was
  // not found in full where the layout puts it. Such an entry cannot be read,
  // and a tree that holds one cannot be saved.
  bool damaged = false;

  bool IsDirectory() const { return (flags & kQavenDirectoryFlag) != 0; }
  int ChildCount() const { return flags & kQavenChildCountMask; }
  // Bytes the entry occupies among the stored contents.
  uint64_t StoredLength() const;
  void SetName(const char* text);  // cut to 52 characters, rest zero
};

// Writes the marker into `out`. It is put together at run time so that the
// program's own file never holds the 32 bytes in one piece; a copy sitting on a
// 256-byte boundary would otherwise be taken for an appended archive.
void AssembleQavenMarker(uint8_t out[kQavenMarkerSize]);

void EncodeQavenRecord(const QAVEN_FILE& entry, uint8_t out[kQavenRecordSize]);
// Fills the stored fields of `entry` from a record; the name is always
// terminated, whatever the record holds.
void DecodeQavenRecord(const uint8_t in[kQavenRecordSize], QAVEN_FILE& entry);
