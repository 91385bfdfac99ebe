/*
 * Finds the reference bootloader files of a unit's hardware key and compares each one's bootloader
 * area with the image read from the unit. ReferenceFiles lists the matching names of one directory
 * in name order. CompareBootloaderFile loads one file through the caller's reader and compares the
 * boot area. VerifyBootloader walks the directories in the order given and stops at the first
 * match, counting only real differences, so unreadable files and a key without files both let the
 * unit pass.
 */
#include "device/bootloader_check.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "device/hw_table.h"
#include "host/config_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr uint8_t kFirstCheckedYear = 18;

// Lengths are compared first, so std::equal never reads past b; the unsigned char cast keeps
// negative chars valid for tolower.
bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// "0x%04x-*.hex", letters compared without regard to case as the service PCs' file system does.
bool IsReferenceName(const std::string& name, const std::string& prefix) {
  const std::string suffix = ".hex";
  // The name must be at least as long as prefix plus suffix, so the two ends never overlap:
  // "0x1a2b-.hex" (11 characters) is the shortest name accepted for prefix "0x1a2b-".
  if (name.size() < prefix.size() + suffix.size()) return false;
  return EqualIgnoringCase(name.substr(0, prefix.size()), prefix) &&
         EqualIgnoringCase(name.substr(name.size() - suffix.size()), suffix);
}

int BootAreaSize(const TDeviceHead& head) {
  // 256 bytes per boot page, capped at the size of bootImage so the memcmp never reads past it: 4
  // pages give 1024.
  return std::min(256 * head.bootPages, static_cast<int>(sizeof head.bootImage));
}

}  // namespace

fs::path DefaultReferenceDirectory() {
  std::error_code error;
  // If the link cannot be read, the current working directory is used instead.
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  return (error ? fs::current_path(error) : program.parent_path()) / "TESTBL";
}

std::vector<fs::path> DefaultReferenceDirectories() {
  return {DefaultReferenceDirectory(), ConfigDirectory() / "TESTBL"};
}

std::vector<fs::path> ReferenceFiles(const fs::path& directory, uint16_t hwKey) {
  char prefix[16];
  // Lowercase hex with four digits: key 0x1A2B gives "0x1a2b-", and "0x1A2B-x.HEX" still matches
  // because the comparison ignores case.
  std::snprintf(prefix, sizeof prefix, "0x%04x-", hwKey);
  std::vector<fs::path> files;
  std::error_code error;
  // The error_code form turns a missing directory into an empty list instead of an exception; an
  // error in the middle ends the loop with what was found so far.
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    if (IsReferenceName(it->path().filename().string(), prefix)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

int CompareBootloaderFile(const TDeviceHead& head, const fs::path& file, const TReferenceReader& reader) {
  // A negative bootStart means no boot area is known; -1 counts as neither a match nor a mismatch.
  if (head.bootStart < 0) return -1;
  // The buffer spans address 0 to the end of the boot area and starts as 0xFF, so bytes the file
  // leaves out compare as erased flash; bootStart 0x7000 with 8 pages gives 0x7800 bytes.
  std::vector<uint8_t> image(static_cast<size_t>(head.bootStart) + 256u * head.bootPages, 0xFF);
  if (reader(file, image) != 0) return -1;
  const int length = BootAreaSize(head);
  return std::memcmp(image.data() + head.bootStart, head.bootImage, static_cast<size_t>(length)) == 0 ? 1 : 0;
}

bool VerifyBootloader(const TDeviceHead& head, const fs::path& directory, const TReferenceReader& reader) {
  return VerifyBootloader(head, std::vector<fs::path>{directory}, reader);
}

bool VerifyBootloader(const TDeviceHead& head, const std::vector<fs::path>& directories,
                      const TReferenceReader& reader) {
  int mismatches = 0;
  for (const fs::path& directory : directories) {
    for (const fs::path& file : ReferenceFiles(directory, head.hwKey)) {
      const int result = CompareBootloaderFile(head, file, reader);
      // A match in any directory wins over mismatches found earlier.
      if (result == 1) return true;
      if (result == 0) ++mismatches;
    }
  }
  // Also true when no file exists or every file was unreadable.
  return mismatches == 0;
}

bool SkipsBootloaderCheck(const TDeviceHead& head) {
  // Both conditions must hold: firmwareState 0 and a value below 18 at HWT_SERIAL_NUMBER + 7.
  return head.firmwareState == 0 && head.hwTable[HWT_SERIAL_NUMBER + 7] < kFirstCheckedYear;
}
