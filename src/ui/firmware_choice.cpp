// Choosing the firmware file: the dialog, then the question the core asks
// when the file does not suit the connected unit; who signed the file.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "archive/signing_station.h"
#include "device/upload_check.h"
#include "presenter/upload_comparison.h"
#include "ui/channel_access.h"
#include "ui/form1.h"
#include "ui/window_palette.h"
#include "ui/window_texts.h"

namespace {

constexpr size_t kLongestFirmwarePath = 8190;
// Lime is unreadable as text on the window's face.
const QColor kReleasedGreen{0, 128, 0};

}  // namespace

void TForm1::ShowFileSigner() {
  const std::filesystem::path file = c_.EditFile->text().toLocal8Bit().toStdString();
  std::error_code error;
  if (file.empty() || !std::filesystem::is_regular_file(file, error)) {
    c_.LabelSigner->clear();
    c_.LabelSigner->setToolTip(QString());
    return;
  }
  const TStationPlaces station = ThisStationPlaces();
  ShowSigner(CheckFileSignature(file, station), ThisSigningPolicy(station, settingsPath_).requireSigned);
}

void TForm1::ShowSigner(const TSignatureCheck& check, bool requireSigned) {
  const bool refused = !JudgeSignatureForUpload(check, requireSigned, "", TKeyRing{}).go;
  SetFontColour(c_.LabelSigner,
                refused ? kRed : check.state == TSignatureState::kTrusted ? kReleasedGreen : kFontColour);
  SetElidedText(c_.LabelSigner, QString::fromStdString(SignerBrief(check)), Qt::ElideRight);
  c_.LabelSigner->setToolTip(QString::fromStdString(SignerText(check)));
}

void TForm1::SetFile(QObject* sender) {
  const bool fromExe = sender == c_.ButtonSetFileExe;
  const std::string chosen = ChooseFile(fromExe ? TFileDialog::FirmwareFromExe : TFileDialog::Firmware);
  if (chosen.empty()) return;
  if (chosen.size() > kLongestFirmwarePath) {
    // Cutting the path would choose another file.
    ShowMessageBox("The path of the HEX file is too long (at most 8190 characters) !", window_text::kWarning,
                   TBoxStyle::ErrorOk);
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
  const QString shown = QString::fromLocal8Bit(chosen.c_str());
  // The same file chosen again may have been signed since (or the policy changed).
  if (c_.EditFile->text() == shown) ShowFileSigner();
  c_.EditFile->setText(shown);
}
