#pragma once
// The window's command line. The program's own switches ("/EXEDIR" dir,
// "/UPLOADER_CREATE" hexfile) are compared exactly as the first parameter and
// passed on untouched; the options for scripts and the demonstration are
// taken out first.

#include <string>
#include <vector>

struct TGuiArgs {
  std::vector<std::string> parameters;  // what is left for the window, in order
  bool log = false;                     // --log: the communication log
  int port = 0;                         // --port N|COMn: start with that port chosen
  bool help = false;
  bool version = false;                 // --version: print the version and end
  std::string error;                    // a wrong option; the program prints it with the usage
};

TGuiArgs ParseGuiArgs(const std::vector<std::string>& arguments);

extern const char kGuiUsage[];
