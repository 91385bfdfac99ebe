/*
 * Matches firmware file names to a unit on ASCII-lowercased copies. A bootloader stem right after
 * a path separator decides first. Then one of the ';'-separated hardware names must appear with
 * allowed characters around it. Only after that is the customer code compared, taken from an
 * underscore and one character before the last dot.
 */
#include "device/firmware_name.h"

#include <cstring>
#include <string>

namespace {

std::string Lower(const char* text) {
  std::string copy(text);
  for (char& c : copy)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return copy;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool MayPrecedeName(char c) { return IsSeparator(c) || c == '_' || c == '-' || c == '+'; }

bool MayFollowName(char c) { return c == '-' || c == '_' || c == '.'; }

// The first listed name that occurs in `name`; empty when none does.
std::string FirstListedName(const std::string& name, const std::string& list) {
  size_t from = 0;
  while (from <= list.size()) {
    size_t end = list.find(';', from);
    if (end == std::string::npos) end = list.size();
    const std::string entry = list.substr(from, end - from);
    if (!entry.empty() && name.find(entry) != std::string::npos) return entry;
    // Running until from passes list.size() also tries the text after the last ';'; empty entries
    // are skipped.
    from = end + 1;
  }
  return {};
}

}  // namespace

int CustomerOfName(const char* name) {
  const size_t length = std::strlen(name);
  const char* dot = std::strrchr(name, '.');
  const size_t end = dot ? static_cast<size_t>(dot - name) : length;
  // For "ign_B.hex" end is 5, name[3] is '_' and 'B' gives 201, while "x.hex" gives -1.
  if (end < 2 || name[end - 2] != '_') return -1;
  const char c = name[end - 1];
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return 200 + (c - 'A');
  if (c >= 'a' && c <= 'z') return 200 + (c - 'a');
  return -1;
}

bool NamesBootloader(const char* path) {
  const std::string lower = Lower(path);
  for (const char* stem : {"bootloader", "bl128w"}) {
    for (size_t at = lower.find(stem); at != std::string::npos; at = lower.find(stem, at + 1))
      if (at > 0 && IsSeparator(lower[at - 1])) return true;
  }
  return false;
}

int MatchHexNameWithPath(const char* name, const char* bootloaderTestText, const char* list, int customer) {
  if (!list) return 0;
  const int fileCustomer = CustomerOfName(name);
  if (NamesBootloader(bootloaderTestText)) return NAME_BOOTLOADER;
  const std::string lowerName = Lower(name);
  const std::string listed = FirstListedName(lowerName, Lower(list));
  if (listed.empty()) return NAME_WRONG_HARDWARE;
  // The last occurrence is checked, not necessarily the one found. It must start the name or
  // follow a separator, '_', '-' or '+', and must be followed by '-', '_' or '.', so a name that
  // ends with the hardware name fails.
  const size_t at = lowerName.rfind(listed);
  if (at > 0 && !MayPrecedeName(lowerName[at - 1])) return NAME_WRONG_HARDWARE;
  const size_t after = at + listed.size();
  if (after >= lowerName.size() || !MayFollowName(lowerName[after])) return NAME_WRONG_HARDWARE;
  // A name without a customer code matches any customer.
  return (fileCustomer == -1 || fileCustomer == customer) ? 0 : NAME_WRONG_CUSTOMER;
}

int MatchHexName(const char* name, const char* list, int customer) {
  return MatchHexNameWithPath(name, name, list, customer);
}

const char* LastPathComponent(const char* path) {
  const char* back = std::strrchr(path, '\\');
  const char* slash = std::strrchr(path, '/');
  const char* cut = back > slash ? back : slash;
  return cut ? cut + 1 : path;
}
