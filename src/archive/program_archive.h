#pragma once
// The program-wide archive: the one appended to the program's own file, read
// with all contents at start-up and only read afterwards (by the window thread
// and by the channel's worker during uploads).

#include <string>

#include "archive/qaven.h"

CQaven& ProgramArchive();

// Reads the archive of `executablePath` into the program-wide instance with all
// contents; returns the result of Open, which the start-up does not examine.
int OpenOwnArchive(const char* executablePath);

// The running program's own file (resolved from /proc/self/exe), so that its
// real name, and the version mark in it, can be read.
std::string OwnExecutablePath();
