/*
 * Turns argument text into checked values. ParseCliArgs splits the arguments into ordered option
 * pairs and positional words, and stops at the first error with what it has gathered so far. Has
 * and Value then query those pairs, and ParseNumber reads whole numbers.
 */
#include "cli/cli_args.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

std::optional<long long> ParseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // A bare "0x" is not taken as hex: read as decimal, it stops at the 'x' and is refused.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* start = text.c_str() + (hex ? 2 : 0);
  // strtoll would accept a leading space or sign on its own. Only a minus on a decimal number
  // passes, so "-5" parses, but "+5", " 5" and "0x-5" do not.
  if (*start == '\0' || *start == '-' || *start == '+' || *start == ' ') {
    if (!(*start == '-' && !hex)) return std::nullopt;
  }
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(start, &end, hex ? 16 : 10);
  // Overflow (ERANGE), no digits at all, or trailing junk such as "12k" each give nothing.
  if (errno != 0 || end == start || *end != '\0') return std::nullopt;
  return value;
}

bool LooksLikeOption(const std::string& argument) {
  // "-5" is a number; a lone "-" names nothing the verbs could mistake.
  return argument.size() > 1 && argument[0] == '-' && !(argument[1] >= '0' && argument[1] <= '9');
}

bool TCliArgs::Has(const std::string& name) const {
  return std::any_of(options.begin(), options.end(), [&](const auto& o) { return o.first == name; });
}

std::optional<std::string> TCliArgs::Value(const std::string& name) const {
  // The search runs from the end, so with "--timeout 5 --timeout 9" the value is "9".
  for (auto it = options.rbegin(); it != options.rend(); ++it)
    if (it->first == name) return it->second;
  return std::nullopt;
}

TCliArgs ParseCliArgs(int argc, char** argv, const std::vector<std::string>& valued,
                      const std::vector<std::string>& flags) {
  TCliArgs args;
  bool optionsEnded = false;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (optionsEnded) {
      args.positional.push_back(a);
    } else if (a == "--") {
      optionsEnded = true;
    } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      const std::string name = a.substr(2);
      if (std::find(valued.begin(), valued.end(), name) != valued.end()) {
        if (i + 1 >= argc) {
          args.error = "option --" + name + " needs a value";
          return args;
        }
        // The next argument is taken whatever it looks like: "--port --log" gives port the value
        // "--log".
        args.options.emplace_back(name, argv[++i]);
      } else if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
        args.options.emplace_back(name, "");
      } else {
        args.error = "unknown option " + a;
        return args;
      }
    } else if (LooksLikeOption(a)) {
      args.error = "unknown option " + a;
      return args;
    } else {
      args.positional.push_back(a);
    }
  }
  return args;
}
