/*
 * Maps COM numbers to device paths and back again. A symlink at <config>/ports/comN overrides the
 * rule that gives COM1-96 a ttyS, ttyUSB or ttyACM node under the dev root. ComPortPath resolves
 * one number. ListPresentPorts walks 1..kComPortMax and keeps the links whose target exists, plus
 * the default nodes that exist (ttyS ones only when sysfs shows a UART). ParseComNumber and
 * ParsePortName read the operator's text. CanonicalPortName combines all of these and, for a path,
 * searches the numbers for one that leads to the same device.
 */
#include "host/com_ports.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "host/config_dir.h"

namespace fs = std::filesystem;

namespace {

// With n at most kComPortMax (255), "com255" fits the 16-byte buffer easily. ConfigDirectory is
// asked again on every call, so a change of environment takes effect at the next lookup.
fs::path PortLink(int n) {
  char name[16];
  std::snprintf(name, sizeof name, "com%i", n);
  return ConfigDirectory() / "ports" / name;
}

bool IsLink(const fs::path& p) {
  std::error_code ec;
  // The error-code overload turns a missing link into a non-link instead of an exception.
  return fs::is_symlink(fs::symlink_status(p, ec));
}

// The device a port link names, as an absolute path when the link is relative.
fs::path LinkTarget(const fs::path& link) {
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  // An unreadable link yields an empty path, which ComPortPath passes on as an empty string and
  // ListPresentPorts skips.
  if (ec) return {};
  // Relative targets count from the link's own directory; for example, a target "dev0" becomes
  // <config>/ports/dev0. Normalising is purely lexical and touches no files.
  if (target.is_relative()) target = (link.parent_path() / target).lexically_normal();
  return target;
}

// For example, n 40 falls in 33..64 and gives index 7, so the result is "<dev>/ttyUSB7". Numbers
// outside 1..96 return 1 and leave `path` as it was.
int DefaultDevice(int n, const TPortRoots& roots, char* path, size_t size) {
  const char* family = nullptr;
  int index = 0;
  if (n >= 1 && n <= 32) {
    family = "ttyS";
    index = n - 1;
  } else if (n >= 33 && n <= 64) {
    family = "ttyUSB";
    index = n - 33;
  } else if (n >= 65 && n <= 96) {
    family = "ttyACM";
    index = n - 65;
  } else {
    return 1;
  }
  std::snprintf(path, size, "%s/%s%i", roots.dev.c_str(), family, index);
  return 0;
}

// The serial core publishes the UART type of every ttyS slot; placeholder
// slots without hardware report type 0. Without that file, a driver other
// than the legacy placeholder platform driver counts as hardware.
bool IsRealUart(int index, const TPortRoots& roots) {
  char base[256];
  std::snprintf(base, sizeof base, "%s/class/tty/ttyS%i", roots.sys.c_str(), index);
  std::ifstream type(fs::path(base) / "type");
  if (type) {
    int value = 0;
    // A type file whose content does not read as a number counts as no hardware.
    return (type >> value) && value != 0;
  }
  std::error_code ec;
  const fs::path driver = fs::read_symlink(fs::path(base) / "device" / "driver", ec);
  if (ec) return false;
  // A missing or unreadable driver link counts as no hardware; any other driver name counts as
  // hardware.
  return driver.filename() != "serial8250";
}

}  // namespace

int ComPortPath(int n, char* path, size_t size, const TPortRoots& roots) {
  // Clearing the buffer first means every failure return leaves an empty string; a zero size is
  // never written to.
  if (size) path[0] = 0;
  if (n < 1 || n > kComPortMax) return 1;
  const fs::path link = PortLink(n);
  // A link wins over the default rule, and it is the only way numbers above 96 get a device.
  if (IsLink(link)) {
    std::snprintf(path, size, "%s", LinkTarget(link).c_str());
    return 0;
  }
  return DefaultDevice(n, roots, path, size);
}

std::vector<TPresentPort> ListPresentPorts(const TPortRoots& roots) {
  std::vector<TPresentPort> ports;
  for (int n = 1; n <= kComPortMax; ++n) {
    std::error_code ec;
    const fs::path link = PortLink(n);
    if (IsLink(link)) {
      const fs::path target = LinkTarget(link);
      // A link is final: when its target is missing, the default device for that number is not
      // tried.
      if (!target.empty() && fs::exists(target, ec)) ports.push_back({n, target.string()});
      continue;
    }
    char path[256];
    if (DefaultDevice(n, roots, path, sizeof path) != 0) continue;
    if (!fs::exists(path, ec)) continue;
    // Only the ttyS range needs the sysfs check; the index n-1 matches the one DefaultDevice used.
    if (n <= 32 && !IsRealUart(n - 1, roots)) continue;
    ports.push_back({n, path});
  }
  return ports;
}

namespace {

// The digits of "n" or "COMn"; null when the text is neither.
const char* ComDigits(const char* text) {
  const char* digits = text;
  // The prefix is matched case-insensitively. Short-circuiting stops at the terminator, so inputs
  // such as "C" are never read past their end.
  if ((text[0] == 'C' || text[0] == 'c') && (text[1] == 'O' || text[1] == 'o') && (text[2] == 'M' || text[2] == 'm'))
    digits = text + 3;
  // An empty remainder ("", "COM") is rejected, and so is any non-digit, so "COM7x", "+7" and " 7"
  // all fail.
  if (*digits < '0' || *digits > '9') return nullptr;
  for (const char* c = digits; *c; ++c)
    if (*c < '0' || *c > '9') return nullptr;
  return digits;
}

}  // namespace

int ParseComNumber(const char* text) {
  if (!text) return -1;
  const char* digits = ComDigits(text);
  if (!digits) return -1;
  // errno is reset so that ERANGE from an overlong digit string is seen; "99999999999999999999"
  // then gives -1 instead of a wrapped value.
  errno = 0;
  const long long n = std::strtoll(digits, nullptr, 10);
  return errno == 0 && n >= 1 && n <= kComPortMax ? static_cast<int>(n) : -1;
}

int ParsePortName(const char* text, char* path, size_t size) {
  if (!text || !*text) return -1;
  // Digits decide the kind, so "COM0" and "300" give -1 rather than being taken as paths.
  if (ComDigits(text)) return ParseComNumber(text);
  // Only text containing a slash is taken as a path; a bare "ttyUSB0" is rejected.
  if (std::strchr(text, '/') == nullptr) return -1;
  std::snprintf(path, size, "%s", text);
  return 0;
}

namespace {

// Where a path finally leads; the path itself when it leads nowhere yet.
fs::path Resolved(const fs::path& path) {
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(path, ec);
  // Links are followed as far as the path exists. If even that fails, lexical normalisation is the
  // fallback.
  return ec ? path.lexically_normal() : resolved;
}

}  // namespace

bool CanonicalPortName(const std::string& given, TPortName& port, const TPortRoots& roots) {
  char path[256] = {};
  const int number = ParsePortName(given.c_str(), path, sizeof path);
  if (number < 0) return false;
  // The output is reset only after the parse succeeded, so rejected text leaves `port` untouched.
  port = TPortName{};
  if (number > 0) {
    port.com = number;
    port.name = "COM" + std::to_string(number);
    // A number with no device by rule (COM200 without a link, say) still succeeds, with `device`
    // left empty.
    if (ComPortPath(number, path, sizeof path, roots) == 0) port.device = path;
    return true;
  }
  port.device = path;
  port.name = path;
  const fs::path device = Resolved(path);
  // The lowest matching number wins. For example, "/dev/ttyUSB0" resolves like COM33's default and
  // is named "COM33", unless a link on a lower number leads to the same node.
  for (int n = 1; n <= kComPortMax; ++n) {
    char comPath[256];
    if (ComPortPath(n, comPath, sizeof comPath, roots) != 0) continue;
    if (Resolved(comPath) != device) continue;
    port.com = n;
    port.name = "COM" + std::to_string(n);
    return true;
  }
  // No number matched: the path stays as the name and `com` stays 0.
  return true;
}
