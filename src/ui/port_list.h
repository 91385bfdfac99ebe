#pragma once
// Which COM ports the port list offers: the system's present ports, asked
// once a second, plus the chosen port when it is absent, so the operator sees
// that the adapter is gone ("(COM5-n/a)"). Nothing here opens a port.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using TPortFlags = std::array<bool, 256>;  // indexed by COM number; 0 stands for no port

// The present COM numbers, or nothing when the system could not be asked.
using TPortSource = std::function<std::optional<std::vector<int>>()>;

// The link layer's list of present ports (device nodes and port links, by name only).
TPortSource SystemPortSource();

// Takes a new answer of the system into `present`: a failed query offers every
// port, numbers outside 1..255 are ignored. True when any flag changed.
bool ScanComPorts(const std::optional<std::vector<int>>& answer, TPortFlags& present);

struct TPortItem {
  int number = 0;
  std::string text;  // "COM%i", or "(COM%i-n/a)" for the absent chosen port
  bool absent = false;
};

// The list in COM order; `selectedIndex` is the chosen port's item, or 0.
std::vector<TPortItem> PortListItems(const TPortFlags& present, int selectedPort, int& selectedIndex);

// "COM3 - /dev/ttyUSB0 (FTDI FT232R USB UART)": the item's text with the
// device behind its number; the text alone when there is none.
std::string DescribedPortItem(const std::string& text, int number);

// The open list shows each item with its device (kept under this role); the
// closed list shows the item's own text, which fits its narrow box.
constexpr int kPortDescriptionRole = 0x0100 + 7;  // Qt::UserRole + 7
class QComboBox;
class QModelIndex;
class QString;
// The text the open list shows for an item.
QString ShownPortItem(const QModelIndex& index);
// Draws the open list with the devices named, as wide as its longest item.
void FitPortListPopup(QComboBox* list);
