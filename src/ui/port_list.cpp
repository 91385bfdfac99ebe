#include "ui/port_list.h"

#include <cstdio>

#include "link/com_ports.h"

TPortSource SystemPortSource() {
  return [] {
    std::vector<int> numbers;
    for (const TPresentPort& port : ListPresentPorts()) numbers.push_back(port.number);
    return std::optional<std::vector<int>>(numbers);
  };
}

bool ScanComPorts(const std::optional<std::vector<int>>& answer, TPortFlags& present) {
  TPortFlags found{};
  if (!answer) {
    found.fill(true);
  } else {
    for (int n : *answer)
      if (n >= 1 && n <= kComPortMax) found[static_cast<size_t>(n)] = true;
  }
  const bool changed = found != present;
  present = found;
  return changed;
}

std::vector<TPortItem> PortListItems(const TPortFlags& present, int selectedPort, int& selectedIndex) {
  std::vector<TPortItem> items;
  selectedIndex = 0;
  for (int n = 1; n <= kComPortMax; ++n) {
    const bool here = present[static_cast<size_t>(n)];
    if (!here && n != selectedPort) continue;
    if (n == selectedPort) selectedIndex = static_cast<int>(items.size());
    char text[24];
    std::snprintf(text, sizeof text, here ? "COM%i" : "(COM%i-n/a)", n);
    items.push_back({n, text, !here});
  }
  return items;
}
