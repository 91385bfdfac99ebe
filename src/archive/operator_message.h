#pragma once
// A message for the operator as the core decides it and a front end shows it:
// the CLI prints it, the window puts it in a modal box with the caption and icon.

enum TMessageIcon : int { MESSAGE_ICON_NONE = 0, MESSAGE_ICON_ERROR = 1, MESSAGE_ICON_WARNING = 2, MESSAGE_ICON_INFO = 3 };
