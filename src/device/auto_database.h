#pragma once
// AUTO mode's database: which hardware keys have a firmware directory on the
// share, where it is, and which file extension the firmware of that hardware
// carries. The directories themselves are site configuration; the front end
// hands in what the site configured and where the default tree lies.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

enum TAutoListing : int {
  AUTO_NOT_LISTED = 0,    // the key is not in the database
  AUTO_NO_DIRECTORY = 1,  // listed, but this customer version has no directory: nothing is searched
  AUTO_DIRECTORY = 2,     // listed with a directory to search
};

struct TAutoPlace {
  int listing = AUTO_NOT_LISTED;
  std::string settingName;  // "0x0085", "0x4283" for its group, "0x1080.2" per customer
  std::string directory;    // ends in '/'
  const char* extension = "";
};

// The configured directory under a setting name, empty when there is none.
using TAutoDirectorySetting = std::function<std::string(const std::string& settingName)>;

// Where AUTO mode looks for the firmware of a unit. A key of a group that
// shares one directory may still be given its own; a listed key without any
// setting searches `defaultRoot`/<setting name>/.
TAutoPlace AutoPlaceOf(uint16_t key, uint8_t customer, const TAutoDirectorySetting& configured,
                       const std::filesystem::path& defaultRoot);
