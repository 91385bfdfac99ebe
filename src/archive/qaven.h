#pragma once
// CQaven: a QAVEN archive in memory, bound to the file that carries it. It
// finds an archive inside any file (alone, or appended to an executable at a
// 256-byte boundary), looks entries up by "\"-separated paths, hands out a
// file's uncompressed bytes, takes files from disk and empty entries, and
// writes the whole tree back at a 256-byte boundary. Nothing is shown to the
// operator here; every operation returns a small code.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/qaven_record.h"

class CStdioFile;

// Results of Open.
enum : int { QAVEN_OPEN_OK = 0, QAVEN_OPEN_NO_FILE = 1, QAVEN_OPEN_NO_ARCHIVE = 2, QAVEN_OPEN_BAD_TREE = 3 };

class CQaven {
 public:
  CQaven();

  // Releases the tree; the root is as after construction. The file binding stays.
  void Clear();

  // 0 archive read; 1 file cannot be opened; 2 no archive in the file; 3 the
  // tree could not be read completely, or an offset disagrees with the layout
  // (the records read stay; those without their content are marked damaged).
  int Open(const char* path, bool withoutContents);
  // Open on bytes held in memory (a copy is kept for contents read later);
  // Save and SaveTo need a file and are for archives opened from one.
  int OpenFromMemory(const uint8_t* bytes, size_t count, bool withoutContents);

  // SaveTo with the bound file and start.
  int Save();
  // 0 success; 1 the file cannot be opened or positioned, or the tree holds
  // an entry whose content Open could not find (nothing is written then);
  // otherwise the number of writes that failed.
  int SaveTo(const char* path, uint64_t start);

  // Lookups; `directory` nullptr means the root.
  QAVEN_FILE* FindDirectory(QAVEN_FILE* directory, const char* path);
  QAVEN_FILE* FindEntry(QAVEN_FILE* directory, const char* path);
  QAVEN_FILE* FindChild(QAVEN_FILE* directory, const char* name);
  QAVEN_FILE* FindFile(const char* directoryPath, const char* name);

  // The uncompressed bytes of a file, or nothing when it is missing, cannot be
  // read or does not decompress to exactly its size.
  std::optional<std::vector<uint8_t>> ReadFile(const char* directoryPath, const char* name);

  // 0 added or already present as a file; 1 failure.
  int AddEmptyFile(const char* directoryPath, const char* name);
  // 0 added or replaced; 1 failure. `time` nullptr means now; `size` 0 means
  // the source file's length.
  int ImportFile(const char* directoryPath, const char* sourcePath, const char* name, const uint64_t* time,
                 uint32_t sizeHigh, uint32_t size);

  const std::string& ArchivePath() const { return archivePath; }
  uint64_t ArchiveStart() const { return archiveStart; }
  QAVEN_FILE& Root() { return root; }
  const QAVEN_FILE& Root() const { return root; }

 private:
  bool LoadStoredContent(QAVEN_FILE& file);
  void LoadAllContents(QAVEN_FILE& directory);
  // Opens what the archive was read from: the bound file, or the memory copy.
  bool OpenSource(CStdioFile& file) const;
  int ReadArchive(CStdioFile& file, bool withoutContents);
  uint64_t SourceLength() const;

  std::string archivePath;
  std::vector<uint8_t> memoryImage;
  uint64_t archiveStart = 0;
  QAVEN_FILE root;
};

// Appends `child` to `directory`, growing the child array's capacity by 1580
// bytes when one more record does not fit. False when the directory is full.
bool AppendQavenChild(QAVEN_FILE& directory, QAVEN_FILE&& child);

// A fresh root: a directory with no children and room for 20 records.
void ResetQavenRoot(QAVEN_FILE& root);
