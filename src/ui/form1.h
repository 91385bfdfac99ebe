#pragma once
// TForm1, the operator's window: one fixed-size dialog over one link channel.
// A 50 ms timer drives everything (Timer1Timer); the channel's worker does
// the talking. The parts of the window live in files of their own:
//   form_create.cpp   construction, CreateForm, layouts by start mode, close
//   form_settings.cpp the INI settings
//   status_line.cpp   status line, step text and progress bars, message boxes
//   poll_loop.cpp     the tick, RefreshPanel and the job reports: the session
//                     flow (presenter/session_flow.h) steps once per tick and
//                     calls back into the window at its turns
//   head_panel.cpp    the head fields, the note and the manual controls
//   connection.cpp    Connect, Upload, Download, the port list and port sharing
//   auto_detect.cpp   AUTO mode: the unit's firmware found on the share
//   job_panel.cpp     the result panel: the running job in plain words, the
//                     last job's verdict kept until the next unit, the shift
//   job_history.cpp   the production record, History, the unit's record line
//   width_fit.cpp     the layout on a screen narrower than the design
// What the operator is told and asked (the status after a head read, the
// checks before an upload, AUTO's outcome, a job's end) is decided by the
// session presenter (presenter/session_presenter.h), which rizavazi-cli shares;
// these files draw it and ask through ShowMessageBox.

#include <QDialog>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/core_context.h"
#include "archive/firmware_signature.h"
#include "archive/job_recorder.h"
#include "archive/record_background_send.h"
#include "image/firmware_source.h"
#include "core/device_head.h"
#include "link/memory_table.h"
#include "host/port_share.h"
#include "presenter/job_outcome.h"
#include "presenter/session_flow.h"
#include "presenter/session_presenter.h"
#include "ui/control_layout.h"
#include "ui/message_box.h"
#include "ui/port_list.h"
#include "ui/width_fit.h"

class CZEKchan;
class THistoryDialog;
class CUploadHotKey;
class CQuitSignals;
enum class THotKeyGrab : int;
class QScrollArea;
class QSettings;
class QSocketNotifier;
class QTimer;

// The window's file dialogs for a unit's memory.
enum class TFileDialog : int {
  Firmware,         // OpenDialog1 from "Open File": starts at the chosen firmware
  FirmwareFromExe,  // OpenDialog1 from "from EXE": starts beside the program (or in /EXEDIR's directory)
  DownloadHex,      // SaveDialog1: where a download is stored
  EeReadBin,    // SaveDialog2: where an EEPROM read is stored
  EeWriteBin,   // OpenDialog2: what an EEPROM write takes
  HistoryCsv,   // the History dialog's export
};

// What the window takes from the process and the machine; tests replace parts.
struct TFormEnvironment {
  QStringList parameters;       // command-line parameters, without the program and the window's own options
  std::string executablePath;   // the program's own file
  // The run start, the program's own archive and the port opener, built by
  // main (a normal run on real ports when null).
  std::shared_ptr<CCoreContext> core;
  int initialPort = 0;          // --port N: start with COMn chosen (0: the saved port)
  TPortSource portSource;       // present COM ports; the link layer's list when empty
  TBoxAnswerer answerBox;       // message boxes; a real modal box when empty
  // The file dialogs of Download, ER and EW: the chosen path, empty on cancel.
  std::function<std::string(TFileDialog dialog, const std::string& startDirectory)> chooseFile;
  std::function<void(int ms)> sleepMs;  // the pause before the second open attempt
  bool startTimer = true;               // tests call Timer1Timer themselves
  bool grabHotKey = true;               // F11 for the whole desktop where X11 allows it
  bool portSharing = true;              // listen for other programs' port messages
  bool quitSignals = true;              // SIGTERM and SIGHUP end the window with its settings saved
  const IWallClock* recordClock = nullptr;  // the production record's time; the system's when null
};

// AUTO mode as the settings file keeps it (Auto=0/1/2): the number tells the
// next start whether to connect at once.
enum class TAutoMode : int {
  kOff = 0,
  kOn = 1,        // on: a start with it connects at once
  kOnClosed = 2,  // on, the port closed since: a start with it waits for Connect
};

// An Upload or Download the operator asked for.
enum class TRequest : int {
  kNone = 0,
  kWaiting = 1,  // waits for the unit's head to be read
  kPosted = 2,   // handed to the channel; ends with the job's report
};

// The operator's settings: read from the settings file at start-up (or set
// by the start mode), changed by the controls, written back at close.
struct TOperatorSettings {
  std::string firmwarePath;  // the operator's file to upload (AUTO's choice is kept apart)
  int selectedPort = 1;      // COMn
  TAutoMode autoMode = TAutoMode::kOff;
  bool autoDisconnect = false;  // a locked unit is let go after its upload
  bool autoUpload = false;      // AUTO may upload the file it found by itself
  int lineRate = 0;             // the chosen line rate (0: the units' own 115200)
  bool lockFile = false;        // the file to upload cannot be changed (LockFile)
  bool skipVerify = false;      // no read-back (Verify=0 or the marker file)
};

// The window's sizes taken from the design's control places.
struct TDesignSizes {
  int layoutWidth = 0;
  int compactHeight = 0;  // down to the top rows (the special modes)
  int fullHeight = 0;     // down to the firmware group
  int updaterHeight = 0;  // the updater's and fuse tester's window
};

// How the last build of a special updater went.
enum class TUpdaterBuild : int { kNone, kCreated, kFailed };

class TForm1 : public QDialog, private ISessionView {
  Q_OBJECT

 public:
  explicit TForm1(TFormEnvironment environment, QWidget* parent = nullptr);
  ~TForm1() override;

  // ---- start-up, settings (form_create.cpp, form_settings.cpp) ----
  void CreateForm();
  void LoadSettings();
  void SaveSettings();
  void ChangeEdit();
  void CheckBoxAutoDisconnectClick();
  void CheckBoxUploadClick();
  // The close question; true when the window may close.
  bool CloseForm();
  // SIGTERM or SIGHUP: the window ends without a question, its settings
  // saved; a running job is broken off.
  void EndOnSignal();

  // ---- status line and boxes (status_line.cpp) ----
  void SetInfo(const std::string& text, const QColor& colour, int hold, int priority);
  void ClearInfo(int level);
  void InfoTick();
  void ShowStepText(const QString& text);
  void HideProgress();
  void ShowProgress(int total, int step);
  TBoxAnswer ShowMessageBox(const std::string& text, const std::string& caption, TBoxStyle style);

  // ---- poll loop (poll_loop.cpp) ----
  void Timer1Timer();
  void RefreshPanel();
  void CreateUpdater();

  // ---- head panel (head_panel.cpp) ----
  void ShowHead();
  void RefreshManualControls();
  void OnNoteChange();
  // The note field as the operator types: cut to what the unit keeps.
  void NoteEdited();

  // ---- firmware choice (firmware_choice.cpp) ----
  void SetFile(QObject* sender);
  // Who signed the file of the file line, beside it (nothing for a path that
  // is no file); red when an upload would refuse it.
  void ShowFileSigner();
  void ShowSigner(const TSignatureCheck& check, bool requireSigned);

  // ---- manual memory operations (manual_memory.cpp) ----
  void ButtonLDClick();
  void ButtonSTClick();
  void ButtonERClick();
  void ButtonEWClick();
  void ButtonSpecClick(QObject* sender);

  // ---- AUTO mode (auto_detect.cpp) ----
  // ButtonAuto's click; with the window itself as sender the stored mode is
  // applied without toggling it.
  void Automat(QObject* sender);
  // Runs on every tick: the search once per connected unit, and the upload
  // request when the file found is later than the unit's firmware.
  void AutoDetect();

  // ---- result panel and shift (job_panel.cpp) ----
  // The shift's count of passed and failed uploads starts again (History's reset).
  void ResetShiftCount();
  // The file lock: the file to upload cannot be changed while it is on.
  void SetFileLock(bool locked);

  // ---- production record (job_history.cpp) ----
  // The History dialog, shown without blocking the window; made on first use.
  void OpenHistory();
  THistoryDialog* History() const { return history_; }
  // Where the record lives; empty when it is switched off.
  const std::filesystem::path& RecordPath() const { return recordPath_; }

  // ---- connection, ports, sharing (connection.cpp) ----
  // Who asked: a connection closed by the operator's button clears the status
  // line; one closed by the window itself (or the hot key) keeps what it says.
  enum class TTrigger { kButton, kOther };
  void Connect(TTrigger trigger);
  void Upload(TTrigger trigger);
  void Download();
  void ComChange();
  bool ScanComPorts();
  void FillPortList();
  void NotifyPortUsers(int port, uint32_t code);
  void Dispatch(const TPortShareMessage& message);

  CZEKchan& Channel() { return *chan_; }
  const TFormControls& Controls() const { return c_; }
  std::string SettingsPath() const { return settingsPath_; }

  // ---- what the window holds, for main and the tests ----
  // The operator's settings as they stand (what the close will write).
  const TOperatorSettings& Settings() const { return settings_; }
  // The sizes the layouts are made from.
  const TDesignSizes& DesignSizes() const { return sizes_; }
  // The station file's test level (0: no test features).
  int TestLevel() const { return testLevel_; }
  // Poll ticks run since the window started (a tick under a message box does not count).
  int TickCount() const { return tick_.count; }
  // The operator's Upload and Download, from the button to the job's report.
  TRequest UploadRequest() const { return requests_.upload; }
  TRequest DownloadRequest() const { return requests_.download; }
  // The calibration byte a port-sharing message asked for; 0 when none waits.
  int CalibrationRequest() const { return requests_.calibration; }
  // A locked unit was uploaded: with AutoDisconnect the next tick lets it go.
  bool UploadDone() const { return requests_.uploadDone; }
  // AUTO's last search result (empty when none), kept until AUTO is left.
  const std::string& AutoFound() const { return auto_.found; }
  // A search directory was missing once: AUTO searches no more until the restart.
  bool ShareUnreachable() const { return auto_.shareUnreachable; }
  // The status line's whole text (the label may show it cut short).
  const std::string& InfoText() const { return info_.text; }
  // The unit's memory as the manual controls last evaluated it.
  const TMemoryTable& Memory() const { return memory_; }
  // How the last build of a special updater went.
  TUpdaterBuild UpdaterBuild() const { return updaterBuild_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  void ApplyStartModeLayout();
  void SetClientSize(int width, int height);
  QSize FittedSize(QSize client) const;
  // The width the monitor leaves the client (its frame and, when
  // `clientHeight` does not fit, the vertical scroll bar taken off).
  int RoomWidth(int clientHeight) const;
  void KeepOnScreen();
  bool SpecialMode() const;
  bool AutoOn() const { return settings_.autoMode != TAutoMode::kOff; }
  // An Upload or Download waits or runs: another must not start.
  bool RequestPending() const { return requests_.upload != TRequest::kNone || requests_.download != TRequest::kNone; }
  // What the start-up decided for this run (the core context's).
  const TRunStart& RunStart() const { return env_.core->start; }
  void ApplyClosedView();
  void ApplyWaitingView();
  void ApplyConnectedView(bool changed);
  // ---- the session flow's turns (ISessionView) ----
  void PortLost() override;
  void UnitRestarted() override;
  // The window begins a job's row once its post took (BeginRecord): a job the
  // channel refused leaves no row.
  void PostingJob() override {}
  bool JobEnded(int jobCode) override;
  // Every tick: how far the running job has come.
  void FollowJob() override;
  void HeadReadPosted(TPostResult posted) override;
  void ServeRequests() override;
  void HeadReadTimedOut() override;
  void Idle() override;
  void ReportHeadRead(const TJobEndReport& report);
  // True: the head is to be read again to show what the job changed.
  bool ReportTransferJob(int code, const TJobEndReport& report);
  void ShowLine(const TStatusLine& line);
  // The operator's decisions for this run's start mode.
  CSessionPresenter Presenter() const { return CSessionPresenter(RunStart().mode); }
  void HandleUploadRequest();
  // The line rate's control and the rate the link runs at.
  void SetUpLineRate();
  void ChooseLineRate(int baud);
  void ShowLineRate();
  void HandleDownloadRequest();
  void HandleCalibrationRequest();
  // A file's bytes are read once, for its signature: `firmware` comes back
  // holding them, and the job writes those.
  bool PassSignatureCheck(TFirmwareSource& firmware, std::string& refusal);
  // True once the upload is posted. `answeredYes`: the questions the operator
  // answered Yes to on the way.
  bool CheckAndPostUpload(TFirmwareSource& firmware, const TDeviceHead& head, std::string& refusal,
                          std::vector<std::string>& answeredYes);
  TFirmwareSource UploadFirmware() const;
  TDirectoryReader AutoFiles() const;
  void ShowHardwareGroup(const TDeviceHead& head);
  // `live`: the connected unit's head, not one kept from before.
  void ShowFirmwareGroup(const TDeviceHead& head, bool live);
  // The head the groups show: the channel's, or the last unit's while a job
  // re-reads it or while its result is kept.
  TDeviceHead DisplayedHead(bool& live);
  void ShowNoteCount();
  void Disconnect(TTrigger trigger);
  // Disconnects without asking: the port has gone, and so has any job on it.
  void CloseConnection(TTrigger trigger);
  void OpenConnection();
  void SetButtonsEnabled(bool enabled);
  void InstructionColour(const QColor& colour);
  std::string DialogDirectory() const;
  std::string DownloadStart() const;
  std::string CsvStart() const;
  std::string ChooseFile(TFileDialog dialog);
  void ManualFeedback(const QString& text, const QColor& colour);
  void ListenForPortUsers();
  void ReadPortMessages();
  void RegisterHotKey();
  // What F11 can do on this desktop, told to the operator.
  void ShowHotKeyScope(THotKeyGrab grab, const std::string& trigger);
  void ShowAutoText(const std::string& text);
  void ShowAutoChoice(const TAutoOutcome& outcome);
  void HideCreateList();
  void OpenRecord();
  // The job just posted is kept in the record; its row ends with its report.
  // `answeredYes`: the overrides it was let through with ("answered Yes to: ...").
  void BeginRecord(const char* job, const std::string& file, const std::string& answeredYes = "");
  void RecordRefused(const std::string& file, const std::string& text, const std::string& answeredYes);
  // `successText` is what the window says of the job when it is done.
  void EndRecord(const char* successText = "");
  // Ends the row of a job the window itself ended (a head read that never
  // came): with the window's result and texts, not the channel's, which
  // still hold the job before it.
  void EndRecordAs(TJobResult result, const std::string& message, std::string detail);
  void ShowRecordWarning();
  // The head panel's line of the unit's last programming on this PC.
  void ShowRecordLine(const TDeviceHead& head);
  // What the record says of the unit of `head` (serial and hardware key).
  const TUnitRecord& UnitRecord(const TDeviceHead& head);

  // ---- result panel (job_panel.cpp) ----
  // A job the operator asked for was posted.
  void WatchJob(TOperatorJob job, const std::string& file, const std::vector<std::string>& answeredYes = {});
  // The watched job ended: its verdict is kept.
  void HoldJobOutcome(TJobResult result, const std::string& message, bool portLost = false);
  void HoldRefusal(const std::string& file, const std::string& reason);
  // A head read was reported: it renews the kept result's unit, or ends the
  // result when it is another unit's.
  void NoteUnitRead(const TDeviceHead& head);
  void RefreshResultPanel();
  void ShowRunningJob();
  void ShowHeldResult();
  void ShowProgressTexts(int total);
  void NoteLinkView(int view, int previous);
  void SetUpQuitSignals();
  // What the operator asked for and the tick has still to do.
  struct TPendingRequests {
    TRequest upload = TRequest::kNone;
    TRequest download = TRequest::kNone;
    int calibration = 0;         // see CalibrationRequest()
    std::string downloadTarget;  // the download dialog's name, read by the tick
    bool quietHeadRead = false;  // the head read after a job only shows what the job changed
    bool uploadDone = false;     // see UploadDone()
  };
  // The poll loop's count and what it remembers from one tick to the next.
  struct TTickState {
    int count = 0;
    int lastLinkView = -1;        // the link view RefreshPanel last drew
    bool messageBoxOpen = false;  // the tick waits while a box waits for its answer
    int manualColourTicks = 0;    // LD and ST show their outcome's colour this many ticks more
  };
  // The status line: a text stays `hold` ticks (0: until replaced), and only
  // a text of at least its priority takes its place.
  struct TStatusInfo {
    std::string text;
    QColor colour;
    int hold = 0;
    int priority = 0;
  };
  // AUTO's search for the connected unit.
  struct TAutoSearch {
    bool done = false;  // the search has run for the connected unit
    bool running = false;
    bool shareUnreachable = false;  // see ShareUnreachable()
    std::string found;              // see AutoFound(); becomes the operator's file when AUTO is left
  };
  // The note field against the note of the unit it was filled from.
  struct TNoteState {
    std::array<uint8_t, 8> ownerId{};  // the serial of the unit the field was filled from
    std::string decoded;               // the unit's note as last read, for the unchanged/edited colour
    int cutTicks = 0;                  // the count says "cut" this many ticks more
  };
  // Uploads that passed and failed since the window started (History resets them).
  struct TShiftCount {
    int passed = 0;
    int failed = 0;
  };

  TFormEnvironment env_;
  TOperatorSettings settings_;
  TDesignSizes sizes_;
  std::string settingsPath_;
  // Who signed the last upload checked (name or "unsigned", fingerprint), for its record.
  std::string uploadSigner_, uploadSignerFingerprint_;
  std::shared_ptr<const std::vector<std::uint8_t>> uploadBytes_;  // the checked bytes the record hashes
  int testLevel_ = 0;
  bool formReady_ = false;  // CreateForm has run: closing saves the settings
  TPendingRequests requests_;
  TTickState tick_;
  TStatusInfo info_;
  TAutoSearch auto_;
  TNoteState note_;
  TShiftCount shift_;
  TPortFlags portPresent_{};
  TMemoryTable memory_;  // see Memory()
  TUpdaterBuild updaterBuild_ = TUpdaterBuild::kNone;
  QScrollArea* scroll_ = nullptr;  // the window's view of its client area
  QWidget* client_ = nullptr;      // the controls at their designed places
  TFormControls c_;
  std::unique_ptr<CZEKchan> chan_;
  std::unique_ptr<CChannelSessionLink> flowLink_;  // the flow's view of chan_
  std::unique_ptr<CSessionFlow> flow_;
  std::unique_ptr<QSettings> settingsFile_;
  QTimer* timer_ = nullptr;
  std::unique_ptr<CPortShareSocket> shareSocket_;
  QSocketNotifier* shareNotifier_ = nullptr;
  std::unique_ptr<CUploadHotKey> hotKey_;
  std::string settingsRefused_;
  unsigned rateNoteShown_ = 0;  // a settings value out of range, said once the window is up
  std::filesystem::path recordPath_;
  std::unique_ptr<CJobRecord> record_;
  std::unique_ptr<CJobRecorder> recorder_;
  // Sends the record's waiting rows to the line's server after each job;
  // null when no server is named.
  std::unique_ptr<CBackgroundSender> sender_;
  std::string sendWarning_;  // the last send's: the server could not be reached
  THistoryDialog* history_ = nullptr;
  // A read of the record is good for one unit (serial on hardware key) until
  // the window ends another row.
  struct TRecordReadFor {
    std::string serial;
    int hwKey = -1;
    int age = -1;  // recordWrites_ at the read
    bool operator==(const TRecordReadFor&) const = default;
  };
  int recordWrites_ = 0;           // rows this window ended
  std::string recordWarning_;      // the running or last job's record could not be written
  std::string recordAnsweredYes_;  // the running upload's overrides, kept in its row
  TRecordReadFor recordLineFor_;   // the unit the record line was read for
  TRecordReadFor unitRecordFor_;   // the unit UnitRecord was read for
  TUnitRecord unitRecord_;

  // The job the result panel follows.
  struct TWatchedJob {
    bool running = false;
    TOperatorJob job = TOperatorJob::kUpload;
    std::string file;
    std::vector<std::string> answeredYes;
    int beganTick = 0;
    int furthestPhase = 0;
    int restartsAtStart = 0;
    int connection = 0;
    int64_t retries = 0;       // the line's retries and NACKs when last looked at
    int lastRetryTick = -1000;
  };
  // The last job's verdict, kept until another unit is read.
  struct THeldResult {
    TVerdict verdict = TVerdict::kNone;
    TOperatorJob job = TOperatorJob::kUpload;
    std::string file;
    std::string next;
    bool warning = false;     // an override answered Yes: the next line on yellow
    std::string unitSerial;   // "" when the unit has none
    int hwKey = -1;
    int restartsAtStart = 0;  // a restart after this is the same unit started afresh
    int connection = 0;
    int ticks = 0;            // how long the job took
    int64_t endedMs = 0;      // when it ended (the record's clock)
  };
  TWatchedJob watched_;
  THeldResult held_;
  TDeviceHead heldHead_;           // the last unit's head as last read whole
  bool heldHeadValid_ = false;
  int connections_ = 0;            // links made since the window started
  int waitBeganTick_ = 0;
  CWidthFit widthFit_;
  int designClientHeight_ = 0;     // the client height the start mode asks for
  std::unique_ptr<CQuitSignals> quitSignals_;
  bool endingOnSignal_ = false;
};
