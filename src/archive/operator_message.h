#pragma once
// Messages for the operator as the core decides them and a front end shows
// them: the CLI prints them, the window puts them in a modal box with the
// caption and icon, or in its status line with the colour.

#include <cstdint>

enum TMessageIcon : int { MESSAGE_ICON_NONE = 0, MESSAGE_ICON_ERROR = 1, MESSAGE_ICON_WARNING = 2, MESSAGE_ICON_INFO = 3 };

// Status-line colours as 0xRRGGBB.
constexpr uint32_t INFO_COLOUR_RED = 0xFF0000;
constexpr uint32_t INFO_COLOUR_LIME = 0x00FF00;
