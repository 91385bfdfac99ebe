/*
 * Fits the 862 px design into a narrower client in one pass. Remember must first record every
 * ruled control's design rectangle. Arrange always starts from those rectangles, so repeated calls
 * never pile up. Each control follows one rule: it loses width, it moves left with the edge, or,
 * for the right end of the button row, it moves to a row of its own. Window-level controls below
 * that row move down by its height.
 */
#include "ui/width_fit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

#include "ui/result_panel.h"

namespace {

constexpr int kMargin = 8;
constexpr int kGap = 4;

enum class TFit { kStretch, kShiftLeft, kOwnRow };

struct TRule {
  QWidget* widget;
  TFit fit;
};

std::vector<TRule> Rules(const TFormControls& c) {
  std::vector<TRule> rules;
  for (QWidget* w : std::initializer_list<QWidget*>{
           c.EditFile, c.ProgressBarTotal, c.ProgressBarPart, c.LabelInfo1, c.LabelCreateList, c.PanelResult, c.LabelRate,
           c.GroupHW, c.GroupSet, c.LabelRecord, c.EditProcessor, c.EditCustomer, c.EditHWKey, c.EditBLlen,
           c.EditBLver, c.LabelSetInfo, c.EditBoot, c.EditSN, c.EditLastProg, c.EditVerHex, c.EditNote})
    rules.push_back({w, TFit::kStretch});
  for (QWidget* w : std::initializer_list<QWidget*>{c.LabelSigner, c.CheckBoxLockFile, c.ButtonSetFile, c.ButtonSetFileExe,
                                                    c.LabelSpeed, c.ComboBoxSpeed, c.LabelNoteCount})
    rules.push_back({w, TFit::kShiftLeft});
  for (QWidget* w : std::initializer_list<QWidget*>{c.ButtonHistory, c.ButtonSpecTunnel, c.ButtonAuto,
                                                    c.CheckBoxAutoUpload})
    rules.push_back({w, TFit::kOwnRow});
  return rules;
}

}  // namespace

void CWidthFit::Remember(const TFormControls& c) {
  design_.clear();
  for (const TRule& rule : Rules(c)) design_.emplace_back(rule.widget, rule.widget->geometry());
}

int CWidthFit::Arrange(const TFormControls& c, int width) const {
  // How far the client falls short of the design, with anything under 740 treated as 740: width
  // 800 gives 62, width 700 gives 122, and 862 or more gives 0 with no change.
  const int d = std::max(0, kDesignWidth - std::max(width, kNarrowest));
  const bool narrow = d > 0;
  // The row the right end of the button row moves to, right-aligned.
  const int right = kDesignWidth - d - kMargin;
  const int historyX = right - c.ButtonHistory->width();
  const int autoX = historyX - kGap - c.ButtonAuto->width();
  // The check box keeps a double gap from AUTO.
  const int checkX = autoX - 2 * kGap - c.CheckBoxAutoUpload->width();
  for (const TRule& rule : Rules(c)) {
    const auto found = std::find_if(design_.begin(), design_.end(), [&](const auto& p) { return p.first == rule.widget; });
    // A control Remember did not record is left where it is.
    if (found == design_.end()) continue;
    QRect r = found->second;
    // Only what lies on the window itself moves down; the groups' fields move with their group.
    const bool below = rule.widget->parentWidget() == c.GroupHW->parentWidget() && r.y() >= kResultBandTop;
    if (narrow && below) r.translate(0, kExtraRowHeight);
    switch (rule.fit) {
      case TFit::kStretch:
        r.setWidth(r.width() - d);
        break;
      case TFit::kShiftLeft:
        r.translate(-d, 0);
        // The current size is kept rather than the design's, so a control resized since Remember
        // keeps its size.
        r.setSize(rule.widget->size());
        break;
      case TFit::kOwnRow:
        r.setSize(rule.widget->size());
        if (!narrow) break;
        // History and the tunnel button take the same place at the row's right end.
        if (rule.widget == c.ButtonHistory || rule.widget == c.ButtonSpecTunnel) r.moveTo(historyX, kResultBandTop);
        if (rule.widget == c.ButtonAuto) r.moveTo(autoX, kResultBandTop);
        if (rule.widget == c.CheckBoxAutoUpload) r.moveTo(checkX, kResultBandTop + kGap);
        break;
    }
    rule.widget->setGeometry(r);
  }
  // The caller grows the client by this height.
  return narrow ? kExtraRowHeight : 0;
}
