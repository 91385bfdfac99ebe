// AUTO mode: for every unit that connects, the newest suitable firmware of the
// unit's directory on the share is shown in the file field and, when the
// operator allows it and the file is later than the unit's firmware, uploaded
// through the usual checks. The decisions are the presenter's (ChooseAuto,
// which `rizavazi-cli upload --auto` calls too); this file shows them.

#include <QFont>
#include <QLineEdit>
#include <QPushButton>

#include "archive/signing_station.h"
#include "device/version_mark.h"
#include "host/config_dir.h"
#include "presenter/session_presenter.h"
#include "ui/auto_directories.h"
#include "ui/channel_access.h"
#include "ui/form1.h"
#include "ui/window_palette.h"
#include "ui/window_texts.h"

namespace {

constexpr int kAutoOnPoints = 15;
constexpr int kAutoOffPoints = 8;
constexpr int kDesignDpi = 96;

QFont FontOfPoints(int points) {
  QFont font(WindowFontFamily());
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize((points * kDesignDpi + 36) / 72);
  return font;
}

// The large caption is narrowed so that "AUTO" fits the 46 pixels of its button.
QFont AutoOnFont() {
  QFont font = FontOfPoints(kAutoOnPoints);
  font.setStretch(QFont::Condensed);
  return font;
}

}  // namespace

void TForm1::ShowAutoText(const std::string& text) {
  const QString shown = QString::fromLocal8Bit(text.c_str());
  if (c_.EditFile->text() != shown) c_.EditFile->setText(shown);
}

void TForm1::Automat(QObject* sender) {
  if (sender != this) settings_.autoMode = AutoOn() ? TAutoMode::kOff : TAutoMode::kOn;
  if (AutoOn()) {
    c_.ButtonAuto->setFont(AutoOnFont());
    SetBackground(c_.EditFile, kAqua);
    c_.EditFile->setReadOnly(true);
    c_.ButtonSetFile->setEnabled(false);
    auto_.found.clear();
    AutoDetect();
    return;
  }
  c_.ButtonAuto->setFont(FontOfPoints(kAutoOffPoints));
  SetBackground(c_.EditFile, kWhite);
  c_.EditFile->setReadOnly(settings_.lockFile);
  c_.ButtonSetFile->setEnabled(!settings_.lockFile);
  ShowAutoText(settings_.firmwarePath);
  auto_.done = false;
  if (!auto_.found.empty()) {
    settings_.firmwarePath = auto_.found;
    ShowAutoText(settings_.firmwarePath);
    auto_.found.clear();
  }
}

// Under the station's signing policy AUTO mode sees only the files a trusted
// key signed, so an unsigned newer file is never the one it picks.
TDirectoryReader TForm1::AutoFiles() const {
  const TStationPlaces station = ThisStationPlaces();
  if (!ThisSigningPolicy(station, settingsPath_).requireSigned) return FileSystemDirectories();
  return TrustedFilesOnly(FileSystemDirectories(), station);
}

void TForm1::AutoDetect() {
  if (!AutoOn()) return;
  const bool connected = LinkView(*chan_) == VIEW_CONNECTED;
  // A running job reads the head of the same unit again at its start; that is
  // no new unit, and nothing is searched or requested beneath the job.
  if (connected && JobPending(*chan_)) return;
  const TDeviceHead head = HeadSnapshot(*chan_);
  if (!connected || head.tableState < 0 || head.firmwareState < 0) {
    auto_.found.clear();
    ShowAutoText(kAutoDetecting);
    auto_.done = false;
    return;
  }
  if (auto_.done || requests_.download != TRequest::kNone) return;

  if (auto_.running) return;
  auto_.running = true;
  auto_.found.clear();
  const TAutoOutcome outcome =
      Presenter().ChooseAuto(head, {AutoDirectorySettings(AutoDirectoriesFile()), ConfigDirectory() / "firmware",
                                    auto_.shareUnreachable, AutoFiles(), settings_.autoUpload});
  ShowAutoChoice(outcome);
  auto_.running = false;
  auto_.done = true;
  if (outcome.choice.uploadWanted) requests_.upload = TRequest::kWaiting;
}

void TForm1::ShowAutoChoice(const TAutoOutcome& outcome) {
  if (outcome.shareUnreachable) auto_.shareUnreachable = true;
  if (!outcome.warning.empty()) ShowMessageBox(outcome.warning, window_text::kWarning, TBoxStyle::WarningOk);
  auto_.found = outcome.kept;
  if (!outcome.fieldText.empty()) ShowAutoText(outcome.fieldText);
}
