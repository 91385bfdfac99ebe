// The test row: one byte of the unit read or written (LD, ST), a range of its
// EEPROM to or from a binary file (ER, EW), and the tunnel switch.

#include <QLineEdit>
#include <QPushButton>
#include <cstdio>

#include "link/zek_chan.h"
#include "ui/channel_access.h"
#include "ui/download_target.h"
#include "ui/form1.h"
#include "ui/number_text.h"
#include "ui/window_palette.h"
#include "ui/window_texts.h"

namespace {

// Number of poll ticks the data field keeps its feedback colour. Each ManualFeedback call sets the
// countdown to this value, and the poll loop turns the address and data fields white again when it
// reaches zero.
constexpr int kFeedbackTicks = 25;
constexpr size_t kLongestBinName = 255;  // the dialogs' name buffer holds 256 characters

// Reads the field through ParseNumber, so "0x3F", "63" and "0b111111" all give 63.
int32_t FieldNumber(const QLineEdit* edit) { return ParseNumber(edit->text().toLocal8Bit().toStdString()); }

}  // namespace

// A null text leaves the data field's content as it is and only recolours it. Each call restarts
// the colour countdown.
void TForm1::ManualFeedback(const QString& text, const QColor& colour) {
  if (!text.isNull()) c_.EditSTLDdat->setText(text);
  SetBackground(c_.EditSTLDdat, colour);
  tick_.manualColourTicks = kFeedbackTicks;
}

void TForm1::ButtonLDClick() {
  int value = 0;
  // The loaded byte comes back through `value`, which the lambda captures by reference. It is read
  // only when the post reports kDone.
  const TPostResult r = flow_->PostJob([&] { return chan_->PostLoad(FieldNumber(c_.EditSTLDadr), value); });
  if (r == TPostResult::kDone) {
    char text[8];
    // Only the low byte is shown, so a value of 0x1A3 appears as "0xa3". Any result other than the
    // three handled here leaves the field untouched.
    std::snprintf(text, sizeof text, "0x%02x", value & 0xFF);
    ManualFeedback(QString::fromLatin1(text), kLime);
  } else if (r == TPostResult::kBusy) {
    ManualFeedback(window_text::kBusy, kYellow);
  } else if (r == TPostResult::kNoWorker) {
    ManualFeedback(window_text::kNotConnected, kRed);
  }
}

void TForm1::ButtonSTClick() {
  const TPostResult r =
      flow_->PostJob([&] { return chan_->PostStore(FieldNumber(c_.EditSTLDadr), FieldNumber(c_.EditSTLDdat) & 0xFF); });
  // The field keeps its text. It turns lime only for kDone; busy, no worker and any other result
  // all turn it red. The data is masked to one byte, so a typed 300 stores 44.
  ManualFeedback(QString(), r == TPostResult::kDone ? kLime : kRed);
}

void TForm1::ButtonERClick() {
  const int from = FieldNumber(c_.EditEEfrom);
  // The range is inclusive: from 16 to 31 gives 16 bytes. It is cut at the end of the EEPROM, so
  // with eeSize 512, from 500 to 600 gives 12 bytes.
  int length = FieldNumber(c_.EditEEto) - from + 1;
  if (from + length > memory_.eeSize) length = memory_.eeSize - from;
  if (length < 0) return;
  std::string name = ChooseFile(TFileDialog::EeReadBin);
  if (name.empty()) return;
  // The length limit is checked after the extension is added, because the extended name is what
  // gets posted.
  name = WithDefaultExtension(name, ".bin");
  if (name.size() > kLongestBinName) {
    ShowMessageBox(window_text::kFileNameTooLong, window_text::kError, TBoxStyle::ErrorOk);
    return;
  }
  if (flow_->PostJob([&] { return chan_->PostEERead(from, length, name); }) == TPostResult::kDone) {
    BeginRecord("ee-read", name);
    WatchJob(TOperatorJob::kEeRead, name);
  }
}

void TForm1::ButtonEWClick() {
  const int from = FieldNumber(c_.EditEEfrom);
  int length = FieldNumber(c_.EditEEto) - from + 1;
  // A start at or past the end of the EEPROM is refused before the length is clamped.
  if (from >= memory_.eeSize) return;
  if (from + length > memory_.eeSize) length = memory_.eeSize - from;
  std::string name = ChooseFile(TFileDialog::EeWriteBin);
  if (name.empty()) return;
  name = WithDefaultExtension(name, ".bin");
  if (name.size() > kLongestBinName) {
    ShowMessageBox(window_text::kFileNameTooLong, window_text::kError, TBoxStyle::ErrorOk);
    return;
  }
  if (flow_->PostJob([&] { return chan_->PostEEWrite(from, length, name); }) == TPostResult::kDone) {
    BeginRecord("ee-write", name);
    WatchJob(TOperatorJob::kEeWrite, name);
  }
}

void TForm1::ButtonSpecClick(QObject* sender) {
  if (sender != c_.ButtonSpecTunnel) return;
  TJobResult result = TJobResult::kDone;
  const bool leave = HeadSnapshot(*chan_).tunnel;
  flow_->PostJob([&] { return leave ? chan_->PostLeaveTunnel(result) : chan_->PostEnterTunnel(result); });
}
