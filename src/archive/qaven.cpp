// CQaven: the tree in memory, lookups, reading a file's bytes, adding entries.

#include "archive/qaven.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "archive/file_info.h"
#include "archive/stdio_file.h"

namespace {

// Output grows by this much at a time, so that a size the stream does not
// back up costs no more memory than the stream really yields.
constexpr size_t kInflateChunk = 64 * 1024;

// Inflates a zlib stream that must yield exactly `size` bytes. The archive
// only ever takes files up to the import limit, so a larger size is refused
// before anything is allocated, and inflation stops at the first byte past
// the stated size.
std::optional<std::vector<uint8_t>> InflateExactly(const uint8_t* stream, uint32_t streamLength, uint32_t size) {
  if (size > kQavenImportLimit) return std::nullopt;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  std::vector<uint8_t> bytes;
  z.next_in = const_cast<Bytef*>(stream);
  z.avail_in = streamLength;
  int status = Z_OK;
  // One byte of room beyond `size` shows a stream that runs on past it.
  while (status == Z_OK && bytes.size() <= size) {
    size_t room = std::min<size_t>(kInflateChunk, static_cast<size_t>(size) + 1 - bytes.size());
    size_t before = bytes.size();
    bytes.resize(before + room);
    z.next_out = bytes.data() + before;
    z.avail_out = static_cast<uInt>(room);
    status = inflate(&z, Z_NO_FLUSH);
    bytes.resize(before + room - z.avail_out);
    if (status == Z_BUF_ERROR && z.avail_out != 0) break;  // the stream ends early
    if (status == Z_BUF_ERROR) status = Z_OK;
  }
  inflateEnd(&z);
  if (status != Z_STREAM_END || bytes.size() != size) return std::nullopt;
  return bytes;
}

// Splits an archive path into its levels; a leading "\" and empty levels are
// skipped, and each level is cut to the 52 characters a name can hold.
std::vector<std::string> PathLevels(const char* path) {
  std::vector<std::string> levels;
  if (path == nullptr) return levels;
  std::string level;
  for (const char* p = path;; ++p) {
    if (*p == '\\' || *p == 0) {
      if (!level.empty()) levels.push_back(level.substr(0, kQavenNameMax));
      level.clear();
      if (*p == 0) break;
    } else {
      level += *p;
    }
  }
  return levels;
}

}  // namespace

void ResetQavenRoot(QAVEN_FILE& root) {
  root = QAVEN_FILE{};
  root.flags = kQavenDirectoryFlag;
  root.size = kQavenChildGrowth;
  root.children.reserve(kQavenChildGrowth / kQavenRecordSize);
}

bool AppendQavenChild(QAVEN_FILE& directory, QAVEN_FILE&& child) {
  // The count lives in 12 bits; a 4096th child would wrap it and make the
  // archive unreadable.
  if (directory.children.size() >= static_cast<size_t>(kQavenMaxChildren)) return false;
  uint64_t needed = (directory.children.size() + 1) * static_cast<uint64_t>(kQavenRecordSize);
  if (needed > directory.size) {
    directory.size += kQavenChildGrowth;
    directory.children.reserve(directory.size / kQavenRecordSize);
  }
  directory.children.push_back(std::move(child));
  directory.flags = static_cast<uint16_t>((directory.flags & ~kQavenChildCountMask) | directory.children.size());
  return true;
}

CQaven::CQaven() { ResetQavenRoot(root); }

void CQaven::Clear() { ResetQavenRoot(root); }

int CQaven::Save() { return SaveTo(archivePath.c_str(), archiveStart); }

QAVEN_FILE* CQaven::FindChild(QAVEN_FILE* directory, const char* name) {
  QAVEN_FILE* from = directory ? directory : &root;
  if (!from->IsDirectory() || name == nullptr) return nullptr;
  for (QAVEN_FILE& child : from->children)
    if (std::strncmp(child.name, name, kQavenNameMax) == 0) return &child;
  return nullptr;
}

QAVEN_FILE* CQaven::FindDirectory(QAVEN_FILE* directory, const char* path) {
  QAVEN_FILE* here = directory ? directory : &root;
  if (!here->IsDirectory()) return nullptr;
  for (const std::string& level : PathLevels(path)) {
    QAVEN_FILE* child = FindChild(here, level.c_str());
    if (child == nullptr) return nullptr;
    if (!child->IsDirectory()) return here;  // a file ends the walk at its directory
    here = child;
  }
  return here;
}

QAVEN_FILE* CQaven::FindEntry(QAVEN_FILE* directory, const char* path) {
  QAVEN_FILE* here = directory ? directory : &root;
  if (!here->IsDirectory()) return nullptr;
  std::vector<std::string> levels = PathLevels(path);
  for (size_t i = 0; i < levels.size(); ++i) {
    QAVEN_FILE* child = FindChild(here, levels[i].c_str());
    if (child == nullptr) return nullptr;
    if (!child->IsDirectory()) return i + 1 == levels.size() ? child : here;
    here = child;
  }
  return here;
}

QAVEN_FILE* CQaven::FindFile(const char* directoryPath, const char* name) {
  QAVEN_FILE* directory = FindDirectory(nullptr, directoryPath);
  if (directory == nullptr) return nullptr;
  QAVEN_FILE* file = FindChild(directory, name);
  return file && !file->IsDirectory() ? file : nullptr;
}

bool CQaven::LoadStoredContent(QAVEN_FILE& file) {
  if (file.contentLoaded) return true;
  CStdioFile source;
  if (!OpenSource(source)) return false;
  int64_t length = source.Length();
  uint64_t position = archiveStart + kQavenMarkerSize + file.offset;
  uint64_t stored = file.StoredLength();
  if (length < 0 || position > static_cast<uint64_t>(length) || stored > static_cast<uint64_t>(length) - position)
    return false;
  std::vector<uint8_t> content(stored);
  if (!source.SeekTo(position) || !source.ReadExact(content.data(), content.size())) return false;
  file.content = std::move(content);
  file.contentLoaded = true;
  return true;
}

std::optional<std::vector<uint8_t>> CQaven::ReadFile(const char* directoryPath, const char* name) {
  QAVEN_FILE* file = FindFile(directoryPath, name);
  if (file == nullptr || file->damaged || !LoadStoredContent(*file)) return std::nullopt;
  if (file->packedSize == 0) {
    if (file->content.size() < file->size) return std::nullopt;
    return std::vector<uint8_t>(file->content.begin(), file->content.begin() + file->size);
  }
  if (file->content.size() < file->packedSize) return std::nullopt;
  return InflateExactly(file->content.data(), file->packedSize, file->size);
}

int CQaven::AddEmptyFile(const char* directoryPath, const char* name) {
  QAVEN_FILE* directory = FindDirectory(nullptr, directoryPath);
  if (directory == nullptr || name == nullptr) return 1;
  if (QAVEN_FILE* existing = FindChild(directory, name)) return existing->IsDirectory() ? 1 : 0;
  QAVEN_FILE entry;
  entry.SetName(name);
  entry.time = CurrentFileTime();
  entry.contentLoaded = true;
  return AppendQavenChild(*directory, std::move(entry)) ? 0 : 1;
}

int CQaven::ImportFile(const char* directoryPath, const char* sourcePath, const char* name, const uint64_t* time,
                       uint32_t sizeHigh, uint32_t size) {
  QAVEN_FILE* directory = FindDirectory(nullptr, directoryPath);
  if (directory == nullptr || name == nullptr) return 1;
  QAVEN_FILE* existing = FindChild(directory, name);
  if (existing && existing->IsDirectory()) return 1;
  if (sizeHigh != 0 || size > kQavenImportLimit) return 1;
  CStdioFile source(sourcePath, "rb");
  if (!source || !source.IsRegular()) return 1;
  uint64_t length = size;
  if (length == 0) {
    int64_t measured = source.Length();
    if (measured < 0 || measured > static_cast<int64_t>(kQavenImportLimit)) return 1;
    length = static_cast<uint64_t>(measured);
  }
  std::vector<uint8_t> plain(length);
  if (!source.ReadExact(plain.data(), plain.size())) return 1;
  source.Close();

  QAVEN_FILE entry;
  entry.SetName(name);
  entry.size = static_cast<uint32_t>(length);
  entry.time = time ? *time : CurrentFileTime();
  entry.contentLoaded = true;
  entry.content = std::move(plain);
  if (size > kQavenPlainLimit) {
    // The stream must fit into the plain length, or the file is kept as it is.
    std::vector<uint8_t> packed(length);
    uLongf packedLength = length;
    if (compress(packed.data(), &packedLength, entry.content.data(), length) == Z_OK) {
      packed.resize(packedLength);
      entry.content = std::move(packed);
      entry.packedSize = static_cast<uint32_t>(packedLength);
    }
  }
  if (existing) {
    *existing = std::move(entry);
    return 0;
  }
  return AppendQavenChild(*directory, std::move(entry)) ? 0 : 1;
}
