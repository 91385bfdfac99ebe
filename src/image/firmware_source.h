#pragma once
// Where the firmware of an upload comes from: a file on disk, or the firmware
// entry a special updater carries in its own archive. The front end chooses
// from its start mode and hands the choice to the upload job; the reader then
// reads exactly what it is given, so that other files (the reference
// bootloaders of the head read, for one) are always read from disk.
//
// The entry's text is read by the front end when it posts the upload (a fresh
// uncompressed copy each time); it is shared, never changed afterwards, so the
// worker may read it while the front end keeps its own copy of the source.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class THexFile;

struct TFirmwareSource {
  enum class TKind { FILE_ON_DISK, INCLUDED_ENTRY };

  TFirmwareSource() = default;
  // A file on disk; the usual case, so a path converts to it.
  TFirmwareSource(std::filesystem::path file) : path(std::move(file)) {}  // NOLINT(google-explicit-constructor)
  TFirmwareSource(const char* file) : path(file ? file : "") {}           // NOLINT(google-explicit-constructor)
  TFirmwareSource(const std::string& file) : path(file) {}                // NOLINT(google-explicit-constructor)

  // The included entry `name`; `text` is empty when the archive could not give it.
  static TFirmwareSource Included(const std::string& name, std::optional<std::vector<std::uint8_t>> text);

  bool OnDisk() const { return kind == TKind::FILE_ON_DISK; }

  TKind kind = TKind::FILE_ON_DISK;
  // The file's path, or the entry's name: what the name checks and the version
  // mark look at either way.
  std::filesystem::path path;
  // The entry's bytes; for a file, the bytes read when its signature was
  // checked, so that the job writes what was checked even when the file is
  // changed between the check and the job's load; null: the job reads the file.
  std::shared_ptr<const std::vector<std::uint8_t>> text;
};

// Reads the firmware into `image` as THexFile::LoadHex does (0, or 1 with
// `errorText` set); a file with its checked bytes reads those. An entry reads as the file it was built from; an entry
// the archive could not give fails with "LoadHex: Not enought memory !" and a
// second line that calls it damaged.
int LoadFirmware(THexFile& image, const TFirmwareSource& source);
