#include "ui/message_box.h"

#include <QMessageBox>

TBoxAnswer ShowModalBox(const std::string& text, const std::string& caption, TBoxStyle style) {
  const QMessageBox::Icon icon = style == TBoxStyle::ErrorOk ? QMessageBox::Critical : QMessageBox::Warning;
  const QMessageBox::StandardButtons buttons =
      style == TBoxStyle::WarningYesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok;
  QMessageBox box(icon, QString::fromLocal8Bit(caption.c_str()), QString::fromLocal8Bit(text.c_str()), buttons);
  // Every question of this program protects a unit or a running job: an
  // operator's Enter, typed on in a hurry, must never program or break off.
  if (style == TBoxStyle::WarningYesNo) {
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
  }
  const int answer = box.exec();
  if (answer == QMessageBox::Yes) return TBoxAnswer::Yes;
  if (answer == QMessageBox::No) return TBoxAnswer::No;
  return TBoxAnswer::Ok;
}
