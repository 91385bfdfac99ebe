#include "ui/message_box.h"

#include <QMessageBox>

TBoxAnswer ShowModalBox(const std::string& text, const std::string& caption, TBoxStyle style) {
  const QMessageBox::Icon icon = style == TBoxStyle::ErrorOk ? QMessageBox::Critical : QMessageBox::Warning;
  const QMessageBox::StandardButtons buttons =
      style == TBoxStyle::WarningYesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok;
  QMessageBox box(icon, QString::fromLocal8Bit(caption.c_str()), QString::fromLocal8Bit(text.c_str()), buttons);
  const int answer = box.exec();
  if (answer == QMessageBox::Yes) return TBoxAnswer::Yes;
  if (answer == QMessageBox::No) return TBoxAnswer::No;
  return TBoxAnswer::Ok;
}
