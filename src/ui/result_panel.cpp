/*
 * Lays out the result panel's five labels: a large bold verdict, two bold and plain eliding text
 * lines, and two counts. They sit in one grid that can be rebuilt either wide or stacked. The Show
 * methods only change texts and backgrounds, and a text equal to the shown one is not set again.
 * Place clears the grid and adds every label back in its new cell, so either arrangement can
 * follow the other at any time.
 */
#include "ui/result_panel.h"

#include <QGridLayout>

#include "ui/control_layout.h"
#include "ui/window_palette.h"

namespace {

// Pixel heights for PanelFont: 22 px for the verdict word, 12 px for the two text lines; the
// verdict also keeps at least 150 px of width.
constexpr int kVerdictCharHeight = 22;
constexpr int kLineCharHeight = 12;
constexpr int kVerdictWidth = 150;

// The style hint lets font matching fall back to a sans-serif face when the window's family is not
// installed.
QFont PanelFont(int pixels, bool bold) {
  QFont font(WindowFontFamily());
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

}  // namespace

TResultPanel::TResultPanel(QWidget* parent) : QFrame(parent) {
  setObjectName("PanelResult");
  setFrameShape(QFrame::StyledPanel);
  setFrameShadow(QFrame::Sunken);
  verdict_ = new QLabel(this);
  verdict_->setObjectName("LabelVerdict");
  verdict_->setFont(PanelFont(kVerdictCharHeight, true));
  verdict_->setAlignment(Qt::AlignCenter);
  verdict_->setMinimumWidth(kVerdictWidth);
  what_ = new TElidingLabel(this);
  what_->setObjectName("LabelResultWhat");
  what_->setFont(PanelFont(kLineCharHeight, true));
  next_ = new TElidingLabel(this);
  next_->setObjectName("LabelResultNext");
  next_->setFont(PanelFont(kLineCharHeight, false));
  shift_ = new QLabel(this);
  shift_->setObjectName("LabelShift");
  shift_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  waited_ = new QLabel(this);
  waited_->setObjectName("LabelWaited");
  waited_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  grid_ = new QGridLayout(this);
  grid_->setContentsMargins(4, 3, 6, 3);
  grid_->setHorizontalSpacing(10);
  grid_->setVerticalSpacing(2);
  ArrangeWide();
  // The panel starts in the wide band with no verdict box, because an empty word hides the verdict
  // label.
  ShowVerdict(QString(), ButtonFace());
}

void TResultPanel::ShowVerdict(const QString& word, const QColor& colour) {
  if (verdict_->text() != word) verdict_->setText(word);
  // The background is set even when the box is hidden, so the colour is already in place when a
  // word is shown.
  verdict_->setVisible(!word.isEmpty());
  SetBackground(verdict_, colour);
}

void TResultPanel::ShowLines(const QString& what, const QString& next) {
  what_->SetWholeText(what);
  next_->SetWholeText(next);
}

void TResultPanel::ShowNextWarning(bool warning) {
  // Turning the warning off drops auto-fill instead of painting another colour, so the label shows
  // the panel behind it again; the yellow stays in its palette unpainted.
  if (warning)
    SetBackground(next_, kYellow);
  else
    next_->setAutoFillBackground(false);
}

void TResultPanel::ShowShift(const QString& text) {
  if (shift_->text() != text) shift_->setText(text);
}

void TResultPanel::ShowWaited(const QString& text) {
  if (waited_->text() != text) waited_->setText(text);
}

void TResultPanel::ArrangeWide() { Place(false); }
void TResultPanel::ArrangeStacked() { Place(true); }

void TResultPanel::Place(bool stacked) {
  // Every label is taken out first, so none keeps a cell from the other arrangement.
  for (QWidget* w : {static_cast<QWidget*>(verdict_), static_cast<QWidget*>(what_), static_cast<QWidget*>(next_),
                     static_cast<QWidget*>(shift_), static_cast<QWidget*>(waited_)})
    grid_->removeWidget(w);
  // Stretches are reset because the stacked grid stretches columns 0 and 1 and the wide grid only
  // column 1; without this, going from stacked to wide would leave column 0 stretched.
  for (int c = 0; c < 3; ++c) grid_->setColumnStretch(c, 0);
  if (stacked) {
    // Stacked: verdict, what and next each span both columns in rows 0 to 2, and shift and waited
    // share row 3, shift now left-aligned.
    grid_->addWidget(verdict_, 0, 0, 1, 2);
    grid_->addWidget(what_, 1, 0, 1, 2);
    grid_->addWidget(next_, 2, 0, 1, 2);
    grid_->addWidget(shift_, 3, 0);
    grid_->addWidget(waited_, 3, 1);
    shift_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid_->setColumnStretch(0, 1);
    grid_->setColumnStretch(1, 1);
    return;
  }
  // Wide: the verdict spans both rows of column 0, the lines fill column 1, which takes all extra
  // width, and the counts stand right-aligned in column 2.
  grid_->addWidget(verdict_, 0, 0, 2, 1);
  grid_->addWidget(what_, 0, 1);
  grid_->addWidget(next_, 1, 1);
  grid_->addWidget(shift_, 0, 2);
  grid_->addWidget(waited_, 1, 2);
  shift_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  grid_->setColumnStretch(1, 1);
}
