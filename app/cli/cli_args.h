#pragma once
// Small helpers shared by the verbs of rizavazi-cli.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Parses a whole number in decimal or with a 0x prefix; nothing on junk or overflow.
std::optional<long long> ParseNumber(const std::string& text);

// An argument that is written as an option ("-x", "--name"), never a file name.
bool LooksLikeOption(const std::string& argument);

// Splits argv into options (--name value, --flag) and positional arguments.
// Options named in `valued` take the next argument as their value. Any other
// argument that looks like an option is an error, so that a mistyped option
// never becomes a file name; after "--" every argument is positional.
struct TCliArgs {
  std::vector<std::pair<std::string, std::string>> options;  // name without "--", value ("" for flags)
  std::vector<std::string> positional;
  std::string error;  // set when an option that needs a value has none, or is unknown

  bool Has(const std::string& name) const;
  std::optional<std::string> Value(const std::string& name) const;
};

TCliArgs ParseCliArgs(int argc, char** argv, const std::vector<std::string>& valued,
                      const std::vector<std::string>& flags);
