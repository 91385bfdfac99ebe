// Choosing the firmware file: the dialog, then the question the core asks
// when the file does not suit the connected unit.

#include <QLineEdit>
#include <QPushButton>

#include "device/upload_check.h"
#include "presenter/upload_comparison.h"
#include "ui/channel_access.h"
#include "ui/form1.h"

namespace {

constexpr size_t kLongestFirmwarePath = 8190;

}  // namespace

void TForm1::SetFile(QObject* sender) {
  const bool fromExe = sender == c_.ButtonSetFileExe;
  const std::string chosen = ChooseFile(fromExe ? TFileDialog::FirmwareFromExe : TFileDialog::Firmware);
  if (chosen.empty()) return;
  if (chosen.size() > kLongestFirmwarePath) {
    // Cutting the path would choose another file.
    ShowMessageBox("The path of the HEX file is too long (at most 8190 characters) !", "Warning", TBoxStyle::ErrorOk);
    return;
  }
  TDeviceHead head = HeadSnapshot(*chan_);
  const bool connected = LinkView(*chan_) == VIEW_CONNECTED;
  const TCheckMessage question = CheckFileChoice(head, connected, chosen.c_str());
  // With a unit to compare with, the question says what it compares.
  std::string text = question.text;
  if (connected && head.tableState == TABLE_VALID) text += "\n\n" + UploadComparison(head, chosen);
  if (question.kind == CHECK_ASK && ShowMessageBox(text, question.caption, TBoxStyle::WarningYesNo) != TBoxAnswer::Yes)
    return;
  settings_.firmwarePath = chosen;
  c_.EditFile->setText(QString::fromLocal8Bit(chosen.c_str()));
}
