// Construction, the create event with its start-up order, the layouts of the
// three start modes, and closing.

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QShortcut>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <thread>

#include "device/start_modes.h"
#include "device/station_file.h"
#include "host/config_dir.h"
#include "link/zek_chan.h"
#include "ui/channel_access.h"
#include "ui/form1.h"
#include "ui/hot_key.h"
#include "ui/quit_signals.h"
#include "ui/result_panel.h"
#include "ui/window_caption.h"
#include "ui/window_palette.h"
#include "ui/window_texts.h"

namespace {

constexpr int kTickMs = 50;
// A posted job that has not got through its own head read within a second
// is given up.
constexpr int kHeadReadLimitTicks = 20;
constexpr int kUpdaterClientWidth = 800;
// The updater's result box, right of its instructions.
constexpr QRect kUpdaterResultBox(510, 45, 280, 112);

int Bottom(const QWidget* w) { return w->y() + w->height(); }
int Right(const QWidget* w) { return w->x() + w->width(); }

}  // namespace

TForm1::TForm1(TFormEnvironment environment, QWidget* parent) : QDialog(parent), env_(std::move(environment)) {
  setObjectName("TForm1");
  // The controls keep their designed places on a client area of their own;
  // on a screen smaller than the design the window shows part of it and
  // scrolls, so every control stays within reach.
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("ClientScroll");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setFocusPolicy(Qt::NoFocus);  // Tab goes to the controls, not to their view
  client_ = new QWidget;
  client_->setObjectName("Client");
  BuildFormControls(client_, c_);
  widthFit_.Remember(c_);
  scroll_->setWidget(client_);
  // main hands one in; without it the window runs as a normal program on real ports.
  if (!env_.core) env_.core = std::make_shared<CCoreContext>();
  chan_ = MakeWindowChannel(env_.core->ports);
  chan_->SetCommLog(env_.core->commLog);
  flowLink_ = std::make_unique<CChannelSessionLink>(*chan_);
  ISessionView& view = *this;
  flow_ = std::make_unique<CSessionFlow>(*flowLink_, view, TFlowRules{kHeadReadLimitTicks, false});
  if (!env_.portSource) env_.portSource = SystemPortSource();
  if (!env_.answerBox) env_.answerBox = ShowModalBox;
  if (!env_.sleepMs) env_.sleepMs = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };

  connect(c_.ButtonConnect, &QPushButton::clicked, this, [this] { Connect(TTrigger::kButton); });
  connect(c_.ButtonUpload, &QPushButton::clicked, this, [this] { Upload(TTrigger::kButton); });
  connect(c_.ButtonDownload, &QPushButton::clicked, this, [this] { Download(); });
  connect(c_.ButtonSetFile, &QPushButton::clicked, this, [this] { SetFile(c_.ButtonSetFile); });
  connect(c_.ButtonSetFileExe, &QPushButton::clicked, this, [this] { SetFile(c_.ButtonSetFileExe); });
  connect(c_.ButtonSpecial, &QPushButton::clicked, this, [this] { CreateUpdater(); });
  connect(c_.ButtonLD, &QPushButton::clicked, this, [this] { ButtonLDClick(); });
  connect(c_.ButtonST, &QPushButton::clicked, this, [this] { ButtonSTClick(); });
  connect(c_.ButtonER, &QPushButton::clicked, this, [this] { ButtonERClick(); });
  connect(c_.ButtonEW, &QPushButton::clicked, this, [this] { ButtonEWClick(); });
  connect(c_.ButtonSpecTunnel, &QPushButton::clicked, this, [this] { ButtonSpecClick(c_.ButtonSpecTunnel); });
  connect(c_.ComboBoxComPort, &QComboBox::activated, this, [this] { ComChange(); });
  connect(c_.EditFile, &QLineEdit::textChanged, this, [this] {
    ChangeEdit();
    ShowFileSigner();
  });
  connect(c_.EditNote, &QLineEdit::textEdited, this, [this] { NoteEdited(); });
  connect(c_.CheckBoxLockFile, &QCheckBox::clicked, this, [this](bool on) { SetFileLock(on); });
  connect(c_.CheckBoxAutoDisconnect, &QCheckBox::clicked, this, [this] { CheckBoxAutoDisconnectClick(); });
  connect(c_.CheckBoxAutoUpload, &QCheckBox::clicked, this, [this] { CheckBoxUploadClick(); });
  connect(c_.ButtonAuto, &QPushButton::clicked, this, [this] { Automat(c_.ButtonAuto); });
  connect(c_.ButtonHistory, &QPushButton::clicked, this, [this] { OpenHistory(); });
  auto* historyKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), this);
  connect(historyKey, &QShortcut::activated, this, [this] { OpenHistory(); });
  CreateForm();
}

TForm1::~TForm1() {
  // The channel's destructor stops the worker (a running job is broken off).
  chan_.reset();
  // A job that ran when the window closed ended with it, broken off.
  if (recorder_ && recorder_->Open()) recorder_->End(TRecordResult::kBrokenOff, "window closed", "", TDeviceHead{}, {});
}

bool TForm1::SpecialMode() const { return RunStart().mode != START_NORMAL; }

void TForm1::CreateForm() {
  sizes_.layoutWidth = Right(c_.ProgressBarTotal) + 5;
  sizes_.compactHeight = Bottom(c_.CheckBoxAutoDisconnect) + 5;
  sizes_.fullHeight = Bottom(c_.GroupSet) + 5;
  sizes_.updaterHeight = Bottom(c_.Label4) + 105;

  if (std::FILE* marker = std::fopen((ConfigDirectory() / "Test_Tavrel_zek.txt").c_str(), "r")) {
    std::fclose(marker);
    settings_.skipVerify = true;
  }
  auto_.shareUnreachable = false;

  const std::string iniName = std::string(window_text::kProgramName) + "_v" + window_text::kProgramVersion +
                              (SpecialMode() ? "_included.ini" : ".ini");
  settingsPath_ = (ConfigDirectory() / ("_" + iniName)).string();
  settingsFile_ = std::make_unique<QSettings>(QString::fromLocal8Bit(settingsPath_.c_str()), QSettings::IniFormat);
  LoadSettings();
  // The marker file or Verify=0 switch the read-back off; the caption says so
  // for as long as the window runs.
  chan_->SetSkipVerify(settings_.skipVerify);
  const std::string caption =
      WindowCaption(RunStart().mode, RunStart().buildMark, RunStart().includedHexName, settings_.skipVerify);
  setWindowTitle(QString::fromLocal8Bit(caption.c_str()));
  if (env_.initialPort > 0) settings_.selectedPort = env_.initialPort;
  OpenRecord();

  if (SpecialMode()) {
    settings_.autoMode = TAutoMode::kOff;
    settings_.autoDisconnect = true;
    settings_.autoUpload = true;
    settings_.firmwarePath.clear();
  }
  c_.EditFile->setText(QString::fromLocal8Bit(settings_.firmwarePath.c_str()));

  ClearInfo(100);
  HideProgress();
  tick_.lastLinkView = -1;
  tick_.count = 0;
  requests_.upload = requests_.download = TRequest::kNone;
  requests_.quietHeadRead = requests_.uploadDone = false;

  for (QLineEdit* e : {c_.EditProcessor, c_.EditBLlen, c_.EditBLver, c_.EditBoot, c_.EditSN, c_.EditLastProg,
                       c_.EditVerHex, c_.EditNote})
    SetBackground(e, ButtonFace());
  SetBackground(c_.EditCustomer, kYellow);
  SetBackground(c_.EditHWKey, kYellow);

  testLevel_ = ReadStationNumber();
  RefreshManualControls();
  // Without the test features (or in a special mode) the stored AUTO mode was
  // refused just now; the file field must not stay read-only for it.
  if (!AutoOn()) Automat(this);
  if (settings_.autoMode == TAutoMode::kOn) Connect(TTrigger::kOther);
  ApplyStartModeLayout();
  SetUpLineRate();
  if (!settingsRefused_.empty()) SetInfo(settingsRefused_, kYellow, 160, 20);
  if (env_.grabHotKey) RegisterHotKey();
  if (env_.portSharing) ListenForPortUsers();
  if (env_.quitSignals) SetUpQuitSignals();

  tick_.messageBoxOpen = false;
  formReady_ = true;
  if (env_.startTimer) {
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, [this] { Timer1Timer(); });
    timer_->start(kTickMs);
  }
}

// The normal window narrower than its design gives its controls less width
// rather than scroll sideways; the special modes keep their one layout.
void TForm1::SetClientSize(int width, int height) {
  designClientHeight_ = height;
  if (!SpecialMode() && width == sizes_.layoutWidth) {
    int room = RoomWidth(height);
    int extra = widthFit_.Arrange(c_, room);
    // The extra row may be what makes the height scroll, and the bar takes width.
    if (extra) {
      room = RoomWidth(height + extra);
      extra = widthFit_.Arrange(c_, room);
    }
    width = std::max(std::min(width, room), CWidthFit::kNarrowest);
    height += extra;
  }
  client_->setFixedSize(width, height);
  const QSize shown = FittedSize(QSize(width, height));
  scroll_->setGeometry(0, 0, shown.width(), shown.height());
  setFixedSize(shown);
  KeepOnScreen();
}

void TForm1::ApplyStartModeLayout() {
  QWidget* instructions[] = {c_.Label1, c_.Label2, c_.Label3, c_.Label4, c_.Bevel1, c_.Bevel2, c_.Bevel3, c_.Bevel4};
  if (!SpecialMode()) {
    for (QWidget* w : instructions) w->hide();
    return;
  }
  // The updater programs units one after another: its result stays beside
  // the instructions. The fuse tester programs nothing.
  c_.PanelResult->setVisible(RunStart().mode == START_UPDATER);
  c_.PanelResult->setGeometry(kUpdaterResultBox);
  c_.PanelResult->ArrangeStacked();
  c_.CheckBoxLockFile->hide();
  for (QWidget* w : {static_cast<QWidget*>(c_.ButtonSetFile), static_cast<QWidget*>(c_.ButtonSetFileExe),
                     static_cast<QWidget*>(c_.LabelPSWD), static_cast<QWidget*>(c_.EditFile),
                     static_cast<QWidget*>(c_.LabelSigner),
                     static_cast<QWidget*>(c_.ButtonAuto), static_cast<QWidget*>(c_.ButtonSpecial),
                     static_cast<QWidget*>(c_.ButtonSpecTunnel), static_cast<QWidget*>(c_.CheckBoxAutoUpload),
                     static_cast<QWidget*>(c_.ButtonConnect), static_cast<QWidget*>(c_.CheckBoxAutoDisconnect),
                     static_cast<QWidget*>(c_.GroupHW), static_cast<QWidget*>(c_.GroupSet),
                     static_cast<QWidget*>(c_.ButtonHistory), static_cast<QWidget*>(c_.LabelRecord)})
    w->hide();
  c_.ComboBoxComPort->setGeometry(20, 15, 120, c_.ComboBoxComPort->height());
  c_.ButtonUpload->setGeometry(170, 13, 600, c_.ButtonUpload->height());
  SetClientSize(kUpdaterClientWidth, sizes_.updaterHeight);
  const int below = Bottom(c_.Label4);
  c_.ProgressBarTotal->setGeometry(50, below + 60, 700, c_.ProgressBarTotal->height());
  c_.ProgressBarPart->setGeometry(50, below + 60, 700, c_.ProgressBarPart->height());
  // The status line takes the left half under the instructions, the step
  // text the right half.
  const int half = c_.ProgressBarPart->width() / 2;
  c_.LabelInfo->setGeometry(c_.ProgressBarPart->x(), below + 10, half, c_.LabelInfo->height());
  c_.LabelInfo1->setGeometry(c_.ProgressBarPart->x() + half, below + 10, half, c_.LabelInfo1->height());
}

bool TForm1::CloseForm() {
  if (endingOnSignal_) return true;  // saved already; nobody is there to answer
  if (WorkerRuns(*chan_) && formReady_ && JobPending(*chan_)) {
    if (ShowMessageBox(window_text::kDisconnectQuestion, window_text::kWarning, TBoxStyle::WarningYesNo) !=
        TBoxAnswer::Yes)
      return false;
  }
  if (formReady_) SaveSettings();
  return true;
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (CloseForm()) {
    if (timer_) timer_->stop();
    event->accept();
  } else {
    event->ignore();
  }
}

void TForm1::SetUpQuitSignals() {
  quitSignals_ = std::make_unique<CQuitSignals>([this](int) { EndOnSignal(); }, this);
  if (!quitSignals_->Ready())
    std::fprintf(stderr, "rizavazi: SIGTERM and SIGHUP cannot be caught; the settings are saved only on close\n");
}

void TForm1::EndOnSignal() {
  if (endingOnSignal_) return;
  endingOnSignal_ = true;
  if (formReady_) SaveSettings();
  // A box or a dialog still waiting for an answer nobody will give ends
  // with the window; with the last window closed the program ends.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != this && w->isVisible()) w->close();
  close();
}

// The frame around the window is known once it is shown (a window manager
// may tell it a moment later): the window is fitted to the screen again.
void TForm1::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  const auto refit = [this] {
    SetClientSize(SpecialMode() ? client_->width() : sizes_.layoutWidth, designClientHeight_);
  };
  refit();
  QMetaObject::invokeMethod(this, refit, Qt::QueuedConnection);
}

// Escape is the dialog's reject; it never closes the main window (the frame's
// close button does, through the close question).
void TForm1::reject() {}

void TForm1::ChangeEdit() {
  if (!AutoOn()) settings_.firmwarePath = c_.EditFile->text().toLocal8Bit().toStdString();
}

void TForm1::SetFileLock(bool locked) {
  settings_.lockFile = locked;
  c_.CheckBoxLockFile->setChecked(locked);
  // AUTO chooses the file for every unit: the lock keeps it out as well.
  c_.EditFile->setReadOnly(locked || AutoOn());
  c_.ButtonSetFile->setEnabled(!locked && !AutoOn());
  c_.ButtonSetFileExe->setEnabled(!locked);
  c_.ButtonAuto->setEnabled(!locked);
}

void TForm1::CheckBoxAutoDisconnectClick() { settings_.autoDisconnect = c_.CheckBoxAutoDisconnect->isChecked(); }
void TForm1::CheckBoxUploadClick() { settings_.autoUpload = c_.CheckBoxAutoUpload->isChecked(); }
