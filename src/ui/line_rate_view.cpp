// The chosen line rate in the window: its control on the hardware group's
// title line, the setting behind it, and the line that says at which rate
// the link runs (and, for a chosen rate, why). The choice goes to the channel
// at once; the next head read (every job begins with one) follows it. Each
// rate is listed once: 115200 is where high-speed units go by themselves,
// so choosing it is choosing nothing.

#include <QComboBox>
#include <QLabel>
#include <algorithm>

#include "link/line_rate.h"
#include "link/zek_chan.h"
#include "ui/channel_access.h"
#include "ui/form1.h"
#include "ui/window_palette.h"

namespace {

constexpr int kUnitsOwnRate = 115200;
constexpr int kRates[] = {57600, kUnitsOwnRate, 250000, 345500, 500000, 691000, 1000000};
// Where the rate's line may lie: right of the group's title, left of the control.
constexpr int kRateLeft = 150;
constexpr int kRateGap = 10;

// The control's data: 0 for the units' own rate.
int ChoiceOf(int baud) { return baud == kUnitsOwnRate ? 0 : baud; }

}  // namespace

void TForm1::SetUpLineRate() {
  QComboBox* box = c_.ComboBoxSpeed;
  box->clear();
  for (const int baud : kRates) box->addItem(QString::number(baud), ChoiceOf(baud));
  box->setCurrentIndex(std::max(0, box->findData(settings_.lineRate)));
  box->setToolTip(QStringLiteral(
      "The rate a unit with the high-speed bit is taken to after its head read. A unit that refuses it, an "
      "adapter that cannot run it or a change that is not confirmed leaves the link at a rate that answers."));
  connect(box, &QComboBox::activated, this, [this](int index) { ChooseLineRate(c_.ComboBoxSpeed->itemData(index).toInt()); });
  chan_->SetLineRate(settings_.lineRate);
  // The special updater's window has no hardware group; its file keeps the setting.
  for (QWidget* w : {static_cast<QWidget*>(box), static_cast<QWidget*>(c_.LabelSpeed), static_cast<QWidget*>(c_.LabelRate)})
    w->setVisible(!SpecialMode());
  c_.LabelRate->clear();
}

void TForm1::ChooseLineRate(int baud) {
  baud = ChoiceOf(baud);
  if (SpeedCodeOfBaud(baud) < 0) baud = 0;
  settings_.lineRate = baud;
  chan_->SetLineRate(baud);
}

// Shown while the link is made: for a chosen rate the channel's last word
// on it ("Line at 1000000 baud", or the rate it fell back to and why); else
// the rate the line runs at, which is 57600 for a unit without high speed.
void TForm1::ShowLineRate() {
  unsigned serial = 0;
  std::string note = chan_->RateNote(&serial);
  if (settings_.lineRate == 0 || note.empty()) note = "Line at " + std::to_string(chan_->CurrentBaud()) + " baud";
  const bool shown = LinkView(*chan_) == VIEW_CONNECTED && chan_->CurrentBaud() > 0;
  const QString text = shown ? QString::fromLocal8Bit(note.c_str()) : QString();
  if (c_.LabelRate->text() == text) return;
  c_.LabelRate->setText(text);
  // As wide as its text, ending where the control's label begins.
  const int right = c_.LabelSpeed->x() - kRateGap;
  const int width = std::min(right - kRateLeft, c_.LabelRate->fontMetrics().horizontalAdvance(text) + 12);
  c_.LabelRate->setGeometry(right - width, c_.LabelSpeed->y() + 1, width, c_.LabelRate->height());
  // A rate other than the chosen one says why after a colon, on yellow.
  const bool fellBack = note.find(':') != std::string::npos || note.rfind("No answer", 0) == 0;
  c_.LabelRate->setAutoFillBackground(shown && fellBack);
  SetBackground(c_.LabelRate, shown && fellBack ? kYellow : ButtonFace());
  rateNoteShown_ = serial;
}
