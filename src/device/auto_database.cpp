/*
 * Looks up a hardware key in a fixed table to find its firmware extension and the setting name of
 * its directory. It then asks the front end's callback for a configured directory, falling back to
 * defaultRoot/<setting name>/. Key 0x1080 is resolved per customer, and keys of a group fall back
 * to the group's setting.
 */
#include "device/auto_database.h"

#include <cstdio>

namespace {

struct TAutoRow {
  uint16_t key;
  uint16_t directoryKey;  // the key whose setting names the directory of a shared group
  const char* extension;
};

constexpr uint16_t kPerCustomerKey = 0x1080;
constexpr uint8_t kCustomersWithDirectory[] = {0, 2, 3};

// Rows whose directoryKey differs from their key share a group directory: 0x4383 and 0x4483 use
// 0x4283's, and 0x5309 uses 0x5307's.
constexpr TAutoRow kRows[] = {
    {0x0048, 0x0048, "hex"}, {0x0064, 0x0064, "hex"}, {0x0067, 0x0067, "hex"}, {0x0085, 0x0085, "hex"},
    {0x0086, 0x0086, "hex"}, {0x0099, 0x0099, "hex"}, {0x0105, 0x0105, "hex"}, {0x0109, 0x0109, "hex"},
    {0x1077, 0x1077, "hex"}, {0x4043, 0x4043, "hex"}, {0x4069, 0x4069, "hex"}, {0x4083, 0x4083, "hex"},
    {0x4089, 0x4089, "hex"}, {0x408A, 0x408A, "hex"}, {0x4183, 0x4183, "hex"}, {0x4583, 0x4583, "hex"},
    {0x6002, 0x6002, "hex"},
    {0x4283, 0x4283, "hex"}, {0x4383, 0x4283, "hex"}, {0x4483, 0x4283, "hex"},
    {kPerCustomerKey, kPerCustomerKey, "hex"},
    {0x5305, 0x5305, "mot"},
    {0x5307, 0x5307, "mot"}, {0x5309, 0x5307, "mot"},
};

std::string KeyName(uint16_t key) {
  char name[8];
  std::snprintf(name, sizeof name, "0x%04X", key);
  return name;
}

bool HasCustomerDirectory(uint8_t customer) {
  for (uint8_t c : kCustomersWithDirectory)
    if (c == customer) return true;
  return false;
}

// The file name is appended to the directory as it stands.
std::string AsDirectory(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

}  // namespace

TAutoPlace AutoPlaceOf(uint16_t key, uint8_t customer, const TAutoDirectorySetting& configured,
                       const std::filesystem::path& defaultRoot) {
  TAutoPlace place;
  const TAutoRow* row = nullptr;
  for (const TAutoRow& r : kRows)
    if (r.key == key) row = &r;
  // An unlisted key comes back as AUTO_NOT_LISTED, with an empty setting name and extension.
  if (!row) return place;

  place.extension = row->extension;
  std::string setting;
  if (key == kPerCustomerKey) {
    // For 0x1080, a customer other than 0, 2 or 3 gets AUTO_NO_DIRECTORY, yet still keeps its
    // extension.
    if (!HasCustomerDirectory(customer)) {
      place.listing = AUTO_NO_DIRECTORY;
      return place;
    }
    place.settingName = KeyName(key) + "." + std::to_string(customer);
    if (configured) setting = configured(place.settingName);
  } else {
    place.settingName = KeyName(row->directoryKey);
    if (configured) setting = configured(KeyName(key));
    // The key's own setting wins. For 0x4383, an empty "0x4383" setting falls back to "0x4283",
    // and with neither set the search uses defaultRoot/0x4283/.
    if (setting.empty() && configured && row->directoryKey != key) setting = configured(place.settingName);
  }
  place.listing = AUTO_DIRECTORY;
  // A configured path is used as given, with '/' added if it lacks one.
  place.directory = AsDirectory(setting.empty() ? (defaultRoot / place.settingName).string() : setting);
  return place;
}
