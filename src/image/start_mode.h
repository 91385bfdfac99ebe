#pragma once
// How this run of the program started, decided once at start-up from the
// archive appended to the program's own file: the full service tool, a special
// updater, or the fuse tester. Lower layers read it (the HEX reader takes its
// text from the included entry in the special modes; file dates are not read
// there), the start-up decision sets it.

enum TStartMode : int { START_NORMAL = 0, START_UPDATER = 1, START_FUSE_TESTER = 2 };

int GetStartMode();
void SetStartMode(int mode);
