#pragma once
// The exit status of every verb of rizavazi-cli: one scheme, so that a
// production-line script can tell a failed job from a unit that never
// answered, from a check that refused, from a mistyped command.

enum class TExitCode : int {
  Done = 0,          // the verb did what it was asked
  Failed = 1,        // the job, or the local work, failed (the reason is printed)
  NoConnection = 2,  // the port cannot be opened, or no bootloader answered
  Refused = 3,       // the checks refused, or a question was answered no
  Usage = 64,        // wrong arguments, or an address or range the unit cannot address
};

constexpr int ExitStatus(TExitCode code) { return static_cast<int>(code); }

// The scheme as `rizavazi-cli --help` and the README state it.
constexpr const char kExitCodeHelp[] =
    "exit status (every verb):\n"
    "  0   done\n"
    "  1   the job or the local work failed (interrupted included); the reason is printed\n"
    "  2   no connection: the port cannot be opened or no bootloader answered\n"
    "  3   refused: a check refused the job, or a question was answered no\n"
    "  64  usage: wrong arguments, or an address or EEPROM range the unit cannot address\n";
