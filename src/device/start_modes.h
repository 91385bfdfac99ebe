#pragma once
// How a run of the program started: the full service tool, a special updater
// (uploads the firmware it carries and nothing else) or the fuse tester. The
// archive layer decides it once at start-up from the program's own file; the
// checks and the status line here take it as a parameter.

enum TStartMode : int { START_NORMAL = 0, START_UPDATER = 1, START_FUSE_TESTER = 2 };
