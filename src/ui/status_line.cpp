// The status line (LabelInfo) with its hold and priority, the step text and
// progress bars, and the one door for message boxes.

#include <QLabel>
#include <QProgressBar>
#include <QSocketNotifier>

#include "ui/form1.h"
#include "ui/window_palette.h"

namespace {

constexpr size_t kInfoChars = 99;

}  // namespace

void TForm1::SetInfo(const std::string& text, const QColor& colour, int hold, int priority) {
  if (priority < info_.priority) return;
  info_.text = text.substr(0, kInfoChars);
  info_.colour = colour;
  info_.hold = hold;
  info_.priority = priority;
  SetBackground(c_.LabelInfo, colour);
  // A long text (a port's full device path) stays within the label, so the
  // buttons beside and below it stay reachable.
  SetElidedText(c_.LabelInfo, QString::fromLocal8Bit(info_.text.c_str()));
  HideCreateList();
}

void TForm1::ClearInfo(int level) {
  if (level < info_.priority) return;
  info_.text.clear();
  info_.colour = ButtonFace();
  info_.hold = 0;
  info_.priority = 0;
  SetBackground(c_.LabelInfo, info_.colour);
  SetElidedText(c_.LabelInfo, QString());
  HideCreateList();
}

void TForm1::HideCreateList() {
  c_.LabelCreateList->hide();
  c_.LabelInfo1->show();
}

void TForm1::InfoTick() {
  if (info_.hold <= 0) return;
  if (--info_.hold == 0) ClearInfo(100);
}

void TForm1::ShowStepText(const QString& text) {
  c_.ProgressBarTotal->hide();
  c_.ProgressBarPart->hide();
  SetElidedText(c_.LabelInfo1, text);
}

void TForm1::HideProgress() { ShowStepText(QString()); }

void TForm1::ShowProgress(int total, int step) {
  SetElidedText(c_.LabelInfo1, QString());
  c_.ProgressBarTotal->setRange(0, 1000);
  c_.ProgressBarPart->setRange(0, 1000);
  // The wide bar carries the whole job, with its percent and the time left,
  // the thin bar under it the running step: an operator reads the big one.
  c_.ProgressBarTotal->setValue(total);
  c_.ProgressBarPart->setValue(step);
  c_.ProgressBarTotal->show();
  c_.ProgressBarPart->show();
}

TBoxAnswer TForm1::ShowMessageBox(const std::string& text, const std::string& caption, TBoxStyle style) {
  // A modal box runs its own event loop, which keeps delivering timer ticks;
  // they must not run the poll loop underneath the box.
  // Port-sharing messages wait in their socket until the box is closed.
  tick_.messageBoxOpen = true;
  if (shareNotifier_) shareNotifier_->setEnabled(false);
  const TBoxAnswer answer = env_.answerBox(text, caption, style);
  if (shareNotifier_) shareNotifier_->setEnabled(true);
  tick_.messageBoxOpen = false;
  return answer;
}
