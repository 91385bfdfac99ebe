#include "host/port_description.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// How far above the tty a USB device keeps its maker and product: the tty,
// the interface (and the usb-serial port of some drivers), then the device.
constexpr int kLevelsUp = 5;

std::string FirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

std::string UsbName(const TPortRoots& roots, const std::string& tty) {
  std::error_code error;
  fs::path device = fs::canonical(fs::path(roots.sys) / "class" / "tty" / tty / "device", error);
  if (error) return "";
  for (int level = 0; level < kLevelsUp && !device.empty(); ++level, device = device.parent_path()) {
    const std::string product = FirstLine(device / "product");
    if (product.empty()) continue;
    const std::string maker = FirstLine(device / "manufacturer");
    return maker.empty() || product.rfind(maker, 0) == 0 ? product : maker + " " + product;
  }
  return "";
}

}  // namespace

std::string PortDescription(int com, const TPortRoots& roots) {
  char path[512];
  if (ComPortPath(com, path, sizeof path, roots) != 0 || path[0] == 0) return "";
  std::error_code error;
  // A port link or a by-id name stands for the node it leads to.
  const fs::path node = fs::weakly_canonical(path, error);
  const std::string shown = error || node.empty() ? std::string(path) : node.string();
  const std::string usb = UsbName(roots, fs::path(shown).filename().string());
  return usb.empty() ? shown : shown + " (" + usb + ")";
}
