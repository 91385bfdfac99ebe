#pragma once
// Every verb of rizavazi-cli: its name, a one-line summary, its full help, and
// the function that runs it with the arguments after the verb.

#include "cli/cli_exit.h"

class CCoreContext;

struct TVerb {
  const char* name;
  const char* summary;
  const char* help;
  // With the context main built: the run start, the own archive, the ports.
  TExitCode (*run)(CCoreContext& core, int argc, char** argv);
  // What the verb prints only reports a job done on the unit or in files
  // (upload, download, ...): an output closed after the job has ended does
  // not undo it. For the others (info, ld, ...) the output is the result.
  bool reportsOnly = false;
};

// The table, in the order `--help` lists it (defined in main.cpp).
extern const TVerb kVerbs[];
extern const int kVerbCount;
