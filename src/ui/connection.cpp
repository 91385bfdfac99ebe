// Connecting and disconnecting, the Upload and Download requests, the port
// list, and the port-sharing messages exchanged with other programs.

#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <cstdio>
#include <filesystem>

#include "archive/job_recorder.h"
#include "device/start_modes.h"
#include "device/station_file.h"
#include "link/job_texts.h"
#include "link/zek_chan.h"
#include "presenter/operator_texts.h"
#include "ui/channel_access.h"
#include "ui/download_target.h"
#include "ui/form1.h"
#include "ui/hot_key.h"
#include "ui/window_palette.h"
#include "ui/window_texts.h"

namespace {

constexpr int kLineBaud = 57600;
constexpr int kReopenDelayMs = 800;
constexpr size_t kLongestFileName = 255;  // the download dialog's name buffer holds 256 characters
constexpr char kReadBackName[] = "readback.hex";

bool CanRead(const std::string& path) {
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
    return true;
  }
  return false;
}

}  // namespace

void TForm1::Connect(TTrigger trigger) {
  if (WorkerRuns(*chan_))
    Disconnect(trigger);
  else
    OpenConnection();
}

void TForm1::Disconnect(TTrigger trigger) {
  if (JobPending(*chan_) && ShowMessageBox(window_text::kDisconnectQuestion, window_text::kWarning,
                                           TBoxStyle::WarningYesNo) != TBoxAnswer::Yes)
    return;
  CloseConnection(trigger);
}

void TForm1::CloseConnection(TTrigger trigger) {
  if (chan_->ClosePort() != 0) {
    SetInfo(ResultMessage(*chan_), kRed, 160, 20);
    return;
  }
  // A job broken off by the disconnect is never reported by the loop; its
  // unit may be half written all the same.
  if (watched_.running) HoldJobOutcome(TJobResult::kBrokenOff, "broken off by Disconnect");
  if (trigger == TTrigger::kButton) ClearInfo(100);
  RefreshPanel();
  if (AutoOn()) settings_.autoMode = TAutoMode::kOnClosed;
  NotifyPortUsers(settings_.selectedPort, PORT_FREED);
  c_.ComboBoxComPort->setEnabled(true);
  ForgetHead(*chan_);
  requests_.upload = TRequest::kNone;
  requests_.download = TRequest::kNone;
}

void TForm1::OpenConnection() {
  ClearInfo(100);
  if (chan_->OpenPort(settings_.selectedPort, kLineBaud) != 0) {
    NotifyPortUsers(settings_.selectedPort, PORT_WANTED);
    env_.sleepMs(kReopenDelayMs);
    if (chan_->OpenPort(settings_.selectedPort, kLineBaud) != 0) {
      SetInfo(ResultMessage(*chan_), kRed, 160, 20);
      return;
    }
  }
  if (chan_->StartThread() != 0) {
    chan_->ClosePort();
    SetInfo(operator_text::kWorkerNotStarted, kRed, 160, 20);
    return;
  }
  ClearInfo(100);
  RefreshPanel();
  if (AutoOn()) settings_.autoMode = TAutoMode::kOn;
  c_.ComboBoxComPort->setEnabled(false);
}

void TForm1::Upload(TTrigger trigger) {
  if (SpecialMode() && WorkerRuns(*chan_)) return Connect(trigger);
  if (RequestPending()) return;
  if (RunStart().mode == START_NORMAL) {
    const bool checkable = !AutoOn() || TableState(*chan_) == TABLE_VALID;
    const std::string file = AutoOn() ? c_.EditFile->text().toLocal8Bit().toStdString() : settings_.firmwarePath;
    if (checkable && !CanRead(file)) {
      SetInfo(window_text::kCantOpenFile, kRed, 160, 20);
      return;
    }
  }
  if (!WorkerRuns(*chan_)) Connect(TTrigger::kOther);
  // A request belongs to the connection it was made for: when the port did
  // not open there is none, and a later Connect (perhaps to another unit)
  // must not find it waiting.
  if (!WorkerRuns(*chan_)) return;
  requests_.upload = TRequest::kWaiting;
}

std::string TForm1::DialogDirectory() const {
  if (env_.parameters.size() >= 2 && env_.parameters[0] == QLatin1String("/EXEDIR"))
    return env_.parameters[1].toLocal8Bit().toStdString();
  return std::filesystem::path(env_.executablePath).parent_path().string();
}

namespace {

const char* DialogFilter(TFileDialog kind) {
  switch (kind) {
    case TFileDialog::Firmware:
    case TFileDialog::FirmwareFromExe:
      return "Hex files (*.hex *.HEX *.mot *.MOT);;Intel hex (*.hex *.HEX);;Motorola hex (*.mot *.MOT);;All files (*)";
    case TFileDialog::DownloadHex: return "Intel hex (*.HEX *.hex)";
    case TFileDialog::HistoryCsv: return "CSV (*.csv *.CSV);;All files (*)";
    default: return "Binary (*.BIN *.bin)";
  }
}

}  // namespace

// Where a download goes: the directory given after /EXEDIR, else beside the
// firmware (where the operator keeps the files of this hardware), else
// beside the program; with a name taken from the unit when it is known.
std::string TForm1::DownloadStart() const {
  namespace fs = std::filesystem;
  std::string directory = DialogDirectory();
  std::error_code error;
  const fs::path firmwareDir = fs::path(settings_.firmwarePath).parent_path();
  const bool exeDirGiven = env_.parameters.size() >= 2 && env_.parameters[0] == QLatin1String("/EXEDIR");
  if (!exeDirGiven && !firmwareDir.empty() && fs::is_directory(firmwareDir, error)) directory = firmwareDir.string();
  const std::string serial = RecordSerial(HeadSnapshot(*chan_));
  return (fs::path(directory) / (serial.empty() ? std::string(kReadBackName) : serial + ".hex")).string();
}

// The export of History goes where the operator keeps documents, named by the day.
std::string TForm1::CsvStart() const {
  QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (documents.isEmpty()) documents = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
  const std::string today = UtcText(SystemWallClock().NowMs()).substr(0, 10);
  return (std::filesystem::path(documents.toLocal8Bit().toStdString()) / ("rizavazi-jobs-" + today + ".csv")).string();
}

std::string TForm1::ChooseFile(TFileDialog kind) {
  // "Open File" starts at the chosen firmware; the others as the kind asks.
  std::string start = DialogDirectory();
  if (kind == TFileDialog::Firmware) start = settings_.firmwarePath;
  if (kind == TFileDialog::DownloadHex) start = DownloadStart();
  if (kind == TFileDialog::HistoryCsv) start = CsvStart();
  if (env_.chooseFile) return env_.chooseFile(kind, start);
  QFileDialog dialog(nullptr, QString(), QString::fromLocal8Bit(start.c_str()), DialogFilter(kind));
  // Within the screen: a small one must not hide the dialog's buttons.
  const QSize room = screen()->availableGeometry().size() * 9 / 10;
  dialog.resize(dialog.sizeHint().expandedTo(QSize(640, 420)).boundedTo(room));
  if (kind == TFileDialog::EeWriteBin || kind == TFileDialog::Firmware || kind == TFileDialog::FirmwareFromExe) {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
  }
  dialog.setOption(QFileDialog::ReadOnly, false);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first().toLocal8Bit().toStdString();
}

void TForm1::Download() {
  if (RequestPending() || ReadStationNumber() == 0) return;
  std::string chosen = ChooseFile(TFileDialog::DownloadHex);
  if (chosen.empty()) return;
  chosen = WithDefaultExtension(chosen, ".hex");
  if (chosen.size() > kLongestFileName) {
    ShowMessageBox(window_text::kFileNameTooLong, window_text::kError, TBoxStyle::ErrorOk);
    return;
  }
  // The file field keeps the firmware to upload; the result panel names
  // where the download went.
  requests_.downloadTarget = chosen;
  if (!WorkerRuns(*chan_)) Connect(TTrigger::kOther);
  if (!WorkerRuns(*chan_)) return;  // no connection, no request (as for Upload)
  requests_.download = TRequest::kWaiting;
}

void TForm1::ComChange() {
  const QVariant data = c_.ComboBoxComPort->currentData();
  if (data.isValid()) settings_.selectedPort = data.toInt();
}

bool TForm1::ScanComPorts() { return ::ScanComPorts(env_.portSource(), portPresent_); }

void TForm1::FillPortList() {
  QComboBox* list = c_.ComboBoxComPort;
  list->hide();
  list->clear();
  int selectedIndex = 0;
  for (const TPortItem& item : PortListItems(portPresent_, settings_.selectedPort, selectedIndex)) {
    // A job on a port that has vanished cannot go on; asking whether to
    // break it off would only hold the window while the job fails.
    if (item.absent && WorkerRuns(*chan_)) {
      HoldJobOutcome(TJobResult::kBrokenOff, job_text::kPortGone, true);
      // The row is the job's, as the line's own hang-up ends it; left open,
      // the next job's start would end it with that job's empty result.
      EndRecordAs(TJobResult::kBrokenOff, job_text::kPortGone, "");
      CloseConnection(TTrigger::kOther);
      SetInfo(window_text::kPortDismounted, kRed, 80, 10);
    }
    list->addItem(QString::fromLatin1(item.text.c_str()), item.number);
    // The open list names the device behind each COM number.
    const std::string described = DescribedPortItem(item.text, item.number);
    list->setItemData(list->count() - 1, QString::fromLocal8Bit(described.c_str()), kPortDescriptionRole);
    list->setItemData(list->count() - 1, QString::fromLocal8Bit(described.c_str()), Qt::ToolTipRole);
  }
  FitPortListPopup(list);
  if (list->count()) list->setCurrentIndex(selectedIndex);
  list->show();
}

void TForm1::NotifyPortUsers(int port, uint32_t code) {
  SendPortShareToClasses({kPortUserClasses[0], kPortUserClasses[1]}, {static_cast<uint32_t>(port), code});
}

void TForm1::Dispatch(const TPortShareMessage& message) {
  if (message.code != UNIT_CALIBRATE) return;
  requests_.calibration = static_cast<int>(message.port);
  Connect(TTrigger::kOther);
}

void TForm1::ListenForPortUsers() {
  shareSocket_ = std::make_unique<CPortShareSocket>();
  if (!shareSocket_->Open("TForm1")) {
    std::fprintf(stderr, "rizavazi: no port-sharing socket in %s; other programs cannot reach this window\n",
                 PortShareDirectory().c_str());
    shareSocket_.reset();
    return;
  }
  shareNotifier_ = new QSocketNotifier(shareSocket_->Fd(), QSocketNotifier::Read, this);
  connect(shareNotifier_, &QSocketNotifier::activated, this, [this] { ReadPortMessages(); });
}

void TForm1::ReadPortMessages() {
  while (shareSocket_) {
    const auto message = shareSocket_->Receive();
    if (!message) break;
    Dispatch(*message);
  }
}

void TForm1::RegisterHotKey() {
  hotKey_ = std::make_unique<CUploadHotKey>(
      this,
      [this] {
        if (!tick_.messageBoxOpen) Upload(TTrigger::kOther);
      },
      [this](THotKeyGrab grab, const std::string& trigger) { ShowHotKeyScope(grab, trigger); });
}

void TForm1::ShowHotKeyScope(THotKeyGrab grab, const std::string& trigger) {
  // With its reason on the Upload button for as long as it holds; in a few
  // words on the status line for a few seconds after the start, below
  // anything the window has to say.
  constexpr int kScopeHoldTicks = 160;
  constexpr int kScopePriority = 1;
  c_.ButtonUpload->setToolTip(QString::fromStdString(HotKeyScopeText(grab, trigger)));
  SetInfo(HotKeyScopeLine(grab), ButtonFace(), kScopeHoldTicks, kScopePriority);
}
