#pragma once
// The archive appended to the program's own file, read with all contents at
// start-up into the core context's instance (core_context.h) and only read
// afterwards, by the front end's thread.

#include <string>

#include "archive/qaven.h"

// Reads the archive of `executablePath` into `archive` with all contents;
// returns the result of Open, which the start-up does not examine.
int OpenOwnArchive(CQaven& archive, const char* executablePath);

// The running program's own file (resolved from /proc/self/exe), so that its
// real name, and the version mark in it, can be read.
std::string OwnExecutablePath();
