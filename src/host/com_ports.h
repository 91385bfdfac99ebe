#pragma once
// COM numbers stay the program's names for ports ("COM%i", 1..255). On this
// system COMn is a device path: a link <config>/ports/comN names the device and
// takes precedence; otherwise COM1-COM32 are /dev/ttyS0-31, COM33-COM64
// /dev/ttyUSB0-31 and COM65-COM96 /dev/ttyACM0-31. Higher numbers exist only
// through links.

#include <cstddef>
#include <string>
#include <vector>

constexpr int kComPortMax = 255;

// Where devices and their sysfs descriptions are looked up; tests point these
// at a temporary tree.
struct TPortRoots {
  std::string dev = "/dev";
  std::string sys = "/sys";
};

// Writes the device path of COMn into `path`; 0 on success, 1 when n is out of
// range or has no device by rule (the path is then empty).
int ComPortPath(int n, char* path, size_t size, const TPortRoots& roots = TPortRoots());

struct TPresentPort {
  int number;
  std::string path;
};

// The ports that are present, in COM order: a link whose target exists; a
// default ttyS device only when sysfs shows a real UART behind it (nothing is
// opened to find out); a ttyUSB or ttyACM device when its node exists.
std::vector<TPresentPort> ListPresentPorts(const TPortRoots& roots = TPortRoots());

// Reads "n" or "COMn" (any case) as a COM number 1..kComPortMax; -1 for
// anything else, a number out of range included (never wrapped). Every
// program that names a port by number reads it here.
int ParseComNumber(const char* text);

// Reads "n", "COMn" or a device path: n > 0 for a COM number, 0 for a path
// (copied to `path`), -1 for junk.
int ParsePortName(const char* text, char* path, size_t size);

// One port however it is written: "COM7" for "7", "com7", "COM7" and the
// device path of COM7 (through links too); any other device keeps its path.
// `com` is 0 for such a device; `device` is the path the port opens.
struct TPortName {
  std::string name;
  int com = 0;
  std::string device;
};
// False for junk (neither a COM number nor a path).
bool CanonicalPortName(const std::string& given, TPortName& port, const TPortRoots& roots = TPortRoots());
