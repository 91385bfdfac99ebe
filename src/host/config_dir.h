#pragma once
// The one directory for every fixed path of the program (settings, marker
// files, the COM port links): $RIZAVAZI_HOME when set, else
// $XDG_CONFIG_HOME/rizavazi, else ~/.config/rizavazi. Tests point
// RIZAVAZI_HOME at a temporary directory.

#include <filesystem>

std::filesystem::path ConfigDirectory();
