#pragma once
// The site's firmware directories for AUTO mode: an INI file with the section
// "AUTO" and one key per hardware key, for example
//   [AUTO]
//   0x0085=/srv/firmware/holmet2/
//   0x1080.0=/srv/firmware/qelx4_c0/
// Keys are matched without regard to letter case. A directory whose name has
// a comma followed by a space is written in double quotes.

#include <filesystem>

#include "device/auto_database.h"

// <config>/auto_dirs.ini
std::filesystem::path AutoDirectoriesFile();

// The settings of `file`; a missing file configures nothing.
TAutoDirectorySetting AutoDirectorySettings(const std::filesystem::path& file);
