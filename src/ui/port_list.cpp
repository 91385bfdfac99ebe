/*
 * Builds the port list's contents. A source function lists the present COM numbers, and
 * ScanComPorts folds them into flags and says whether anything changed. PortListItems turns the
 * flags into items in COM order and keeps an absent chosen port. A delegate draws each item of the
 * open popup with its device description, and the popup is widened to fit the longest one.
 */
#include "ui/port_list.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cstdio>

#include "host/com_ports.h"
#include "host/port_description.h"
#include "ui/window_texts.h"

TPortSource SystemPortSource() {
  return [] {
    std::vector<int> numbers;
    for (const TPresentPort& port : ListPresentPorts()) numbers.push_back(port.number);
    // This source always returns a filled answer, even an empty one. The "query failed" branch of
    // ScanComPorts is therefore never reached through it.
    return std::optional<std::vector<int>>(numbers);
  };
}

bool ScanComPorts(const std::optional<std::vector<int>>& answer, TPortFlags& present) {
  TPortFlags found{};
  if (!answer) {
    // A failed query marks every port present, flag 0 included, which PortListItems never reads.
    found.fill(true);
  } else {
    // Numbers outside 1..kComPortMax are dropped. Duplicates only set the same flag again.
    for (int n : *answer)
      if (n >= 1 && n <= kComPortMax) found[static_cast<size_t>(n)] = true;
  }
  // The whole arrays are compared, so the caller refills the list only on a real change.
  const bool changed = found != present;
  present = found;
  return changed;
}

std::vector<TPortItem> PortListItems(const TPortFlags& present, int selectedPort, int& selectedIndex) {
  std::vector<TPortItem> items;
  selectedIndex = 0;
  for (int n = 1; n <= kComPortMax; ++n) {
    const bool here = present[static_cast<size_t>(n)];
    // Absent ports are skipped unless chosen. With ports 3 and 5 present and 7 chosen, the items
    // are COM3, COM5 and an absent COM7, and selectedIndex is 2. A chosen port that is not listed
    // leaves selectedIndex at 0.
    if (!here && n != selectedPort) continue;
    if (n == selectedPort) selectedIndex = static_cast<int>(items.size());
    char text[24];
    // The formats come from window_text. A text longer than the 24-byte buffer is cut short.
    std::snprintf(text, sizeof text, here ? window_text::kPortItem : window_text::kAbsentPortItem, n);
    items.push_back({n, text, !here});
  }
  return items;
}

std::string DescribedPortItem(const std::string& text, int number) {
  const std::string device = PortDescription(number);
  // With no known device, the plain item text stands.
  return device.empty() ? text : text + " - " + device;
}

QString ShownPortItem(const QModelIndex& index) {
  const QString described = index.data(kPortDescriptionRole).toString();
  return described.isEmpty() ? index.data(Qt::DisplayRole).toString() : described;
}

namespace {

class TPortItemDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    // Only the text is replaced after the base style is set up, so the item's other style settings
    // stay.
    option->text = ShownPortItem(index);
  }
};

}  // namespace

void FitPortListPopup(QComboBox* list) {
  // The delegate is installed once, and the combo box owns it. Repeated calls reuse it instead of
  // stacking new ones.
  if (!dynamic_cast<TPortItemDelegate*>(list->itemDelegate())) list->setItemDelegate(new TPortItemDelegate(list));
  QAbstractItemView* view = list->view();
  int widest = list->width();
  constexpr int kPadding = 32;
  // Each shown text is measured with 32 px of padding. The popup is never narrower than the closed
  // box.
  for (int i = 0; i < list->count(); ++i)
    widest = std::max(widest, view->fontMetrics().horizontalAdvance(ShownPortItem(list->model()->index(i, 0))) + kPadding);
  view->setMinimumWidth(widest);
}
