// The window against a simulated unit, tick by tick: connecting and the head
// panel, uploads with their reports, refusals and failures, the download
// target, the job timeout, automatic disconnect and the close question.

#include <QCheckBox>
#include <QGroupBox>
#include <atomic>
#include <mutex>

#include "tests/support/result_print.h"
#include "tests/support/sqlite_query.h"
#include "tests/support/wait_for.h"
#include "window_unit_fixture.h"

namespace {

using PollLoop = WindowOnUnit;

// Bg is only a shorter name for Background, used throughout this file.
QColor Bg(QWidget* w) { return Background(w); }

// The head panel is checked field by field after one connect; the window size must stay 862 by 496
// both while connected and after the disconnect.
TEST_F(PollLoop, ConnectShowsWaitingThenTheHeadFieldByField) {
  StartUnit("m328");
  Open(UnitEnvironment());
  form->RefreshPanel();
  EXPECT_EQ(Text("ButtonConnect"), "Connect");
  ASSERT_TRUE(ConnectAndReadHead());

  EXPECT_EQ(Text("ButtonConnect"), "Disconnect");
  EXPECT_FALSE(Control("ComboBoxComPort")->isEnabled()) << "the port cannot change while connected";
  // The simulated ATmega328 leaves production unlocked.
  EXPECT_EQ(Text("LabelInfo"), "Ignition connected - NOT LOCKED");
  EXPECT_EQ(Bg(Control("LabelInfo")), kYellow);
  EXPECT_EQ(form->size(), QSize(862, 496)) << "the window keeps one height";

  EXPECT_EQ(Text("EditProcessor"),
            "0x15 - (Atmel) ATMega328 /pagesize: 128/  (Lock fuse:BLB1=1  BLB0=1   LB=1)[0-FL]1110_0110  [1-Lock]1111_1111  "
            "[2-FE]1111_1100  [3-FH]1101_0010  ");
  EXPECT_EQ(Text("EditCustomer"), "0x00 - '0'");
  EXPECT_EQ(Text("EditHWKey"), "0x0085 - holmet2");
  EXPECT_EQ(Text("EditBLlen"), "2048 bytes");
  EXPECT_EQ(Text("EditBLver"), "0x0a (ADVANCED HS command set)");
  EXPECT_EQ(Bg(Control("EditBLver")), kSkyBlue) << "high-speed command set";
  EXPECT_EQ(Bg(Control("EditBLlen")), ButtonFace());
  EXPECT_EQ(Bg(Control("EditCustomer")), kYellow);
  EXPECT_EQ(Bg(Control("EditHWKey")), kYellow);
  EXPECT_EQ(Text("LabelSetInfo"), "---CORRECT---");
  EXPECT_EQ(Text("EditBoot"), "Go to run (stable HEX loaded)");
  EXPECT_EQ(Text("EditVerHex"), "240312A_");
  EXPECT_FALSE(Text("EditSN").empty());
  EXPECT_NE(Text("EditLastProg").find("  (local time)"), std::string::npos)
      << "the unit's time says its clock: " << Text("EditLastProg");
  EXPECT_EQ(Text("EditNote"), "simulated unit m328");
  EXPECT_EQ(Bg(Control("EditNote")), kSilver) << "the unit's own note";
  EXPECT_FALSE(Control<QLineEdit>("EditNote")->isReadOnly());

  // An edited note turns white and goes to the next upload; restoring it turns it silver again.
  auto* note = Control<QLineEdit>("EditNote");
  // OnNoteChange is called directly after each setText to run the window's note handling for the
  // new text.
  note->setText("bench 4~ok");
  form->OnNoteChange();
  EXPECT_EQ(Bg(note), kWhite);
  uint8_t written[128];
  // NoteToWrite fills a 128-byte buffer with the note the next upload will write; for "bench 4~ok"
  // the test expects the seven characters before the tilde and 0xFF in byte 7, and checks no byte
  // after it.
  form->Channel().NoteToWrite(written);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(written), 7), "bench 4");
  EXPECT_EQ(written[7], 0xFF);
  note->setText("simulated unit m328");
  form->OnNoteChange();
  // Unlike the white marking, the silver colour of a restored note is expected only after a tick.
  Ticks(1);
  EXPECT_EQ(Bg(note), kSilver);

  // Clicking Connect while connected disconnects; the closed view and the emptied hardware group
  // are checked after one tick.
  Control<QPushButton>("ButtonConnect")->click();
  Ticks(1);
  EXPECT_EQ(View(), VIEW_CLOSED);
  EXPECT_EQ(Text("ButtonConnect"), "Connect");
  EXPECT_TRUE(Control("ComboBoxComPort")->isEnabled());
  EXPECT_EQ(Text("EditProcessor"), "") << "the hardware group empties at disconnect";
  EXPECT_EQ(form->size(), QSize(862, 496)) << "no jump at disconnect";
}

TEST_F(PollLoop, LockedUploadMovesBothBarsReportsSuccessAndDisconnects) {
  StartUnit("m328", LockUnit, true);
  Open(UnitEnvironment());
  const fs::path firmware = WriteFirmware("261212A_holmet2_v81.hex", 0x2000);
  Control<QLineEdit>("EditFile")->setText(QString::fromStdString(firmware.string()));
  // Auto-disconnect is switched on before connecting, so after the upload and its head read the
  // window closes the link by itself.
  Control<QCheckBox>("CheckBoxAutoDisconnect")->click();
  ASSERT_TRUE(ConnectAndReadHead());
  EXPECT_EQ(Text("LabelInfo"), "Ignition connected");

  Control<QPushButton>("ButtonUpload")->click();
  auto* whole = Control<QProgressBar>("ProgressBarTotal");
  auto* step = Control<QProgressBar>("ProgressBarPart");
  // While the upload is pending, each tick records the highest total bar value, the highest step
  // bar value strictly between 0 and 1000, and how often the status text changed.
  int wholeSeen = 0, stepSeen = 0, stepsShown = 0;
  std::string lastStepText;
  ASSERT_TRUE(TickUntil([&] {
    if (JobPending(form->Channel()) && JobCode(form->Channel()) == JOB_UPLOAD) {
      EXPECT_FALSE(whole->isHidden());
      EXPECT_FALSE(Control("ButtonUpload")->isEnabled());
      wholeSeen = std::max(wholeSeen, whole->value());
      // A step bar at 0, or at 1000 or more, does not count as seen moving.
      if (step->value() > 0 && step->value() < 1000) stepSeen = std::max(stepSeen, step->value());
      if (Text("LabelInfo") != lastStepText) ++stepsShown, lastStepText = Text("LabelInfo");
    }
    return Text("LabelInfo") == "HEX succesfully uploaded";
  }, 6000, 1));
  EXPECT_GT(wholeSeen, 0);
  EXPECT_GT(stepSeen, 0) << "the thin bar follows the running step";
  EXPECT_GE(stepsShown, 3) << "the steps' texts follow each other in the status line";
  EXPECT_EQ(Bg(Control("LabelInfo")), kLime);
  EXPECT_TRUE(whole->isHidden());

  // The head read after the upload keeps the success visible; then the
  // window lets the unit go.
  ASSERT_TRUE(TickUntil([&] { return View() == VIEW_CLOSED; }, 2000, 3));
  EXPECT_EQ(Text("LabelInfo"), "HEX succesfully uploaded");
  EXPECT_EQ(Text("ButtonConnect"), "Connect");
  // Sixteen flash bytes at 0x100 are compared with the same offset of the file as THexFile loads
  // it into a 0x2000-byte image; LoadHex must return 0 for the comparison to mean anything.
  const std::vector<uint8_t> flash = Flash(0x100, 16);
  THexFile expected(0x2000);
  ASSERT_EQ(expected.LoadHex(firmware), 0);
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), expected.data.get() + 0x100));
}

// The edited note goes into the unit with the upload; the head read after it
// finds the unit holding that note, so the field shows it unchanged again.
TEST_F(PollLoop, AnUploadedNoteShowsAsTheUnitsOwn) {
  StartUnit("m328", LockUnit);
  Open(UnitEnvironment());
  const fs::path firmware = WriteFirmware("261212A_holmet2_v81.hex", 0x800);
  Control<QLineEdit>("EditFile")->setText(QString::fromStdString(firmware.string()));
  ASSERT_TRUE(ConnectAndReadHead());
  auto* note = Control<QLineEdit>("EditNote");
  note->setText("bench 4~ok");
  form->OnNoteChange();
  ASSERT_EQ(Bg(note), kWhite);

  Control<QPushButton>("ButtonUpload")->click();
  ASSERT_TRUE(TickUntil([&] { return Text("LabelInfo") == "HEX succesfully uploaded"; }, 6000, 1));
  // The head read that follows the upload, then one more tick.
  ASSERT_TRUE(TickUntil([&] {
    return !JobPending(form->Channel()) && JobCode(form->Channel()) == JOB_NONE &&
           TableState(form->Channel()) == TABLE_VALID;
  }, 2000, 3));
  Ticks(1);
  uint8_t held[128];
  // The note is read straight from the simulated unit's image, not from the window.
  unit->With([&](CUnitEngine& e) { e.Image().ReadNote(held); });
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(held), 7), "bench 4");
  EXPECT_EQ(Text("EditNote"), "bench 4~ok");
  EXPECT_EQ(Bg(note), kSilver) << "the unit holds the note the field shows";
}

TEST_F(PollLoop, RefusedAndFailedUploadsAreReported) {
  StartUnit("m328");
  Open(UnitEnvironment());
  const fs::path firmware = WriteFirmware("261212A_holmet2_v81.hex", 0x1000);
  Control<QLineEdit>("EditFile")->setText(QString::fromStdString(firmware.string()));
  ASSERT_TRUE(ConnectAndReadHead());

  // An unlocked unit: the checks refuse, nothing is posted.
  Control<QPushButton>("ButtonUpload")->click();
  Ticks(1);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].Said(), "Ignition NOT Locked, programming disabled !");
  EXPECT_EQ(boxes.shown[0].style, TBoxStyle::ErrorOk);
  EXPECT_EQ(form->UploadRequest(), TRequest::kNone);
  EXPECT_FALSE(JobPending(form->Channel()));

  // A file that cannot be read is not requested at all.
  Control<QLineEdit>("EditFile")->setText(QString::fromStdString((home / "missing.hex").string()));
  Control<QPushButton>("ButtonUpload")->click();
  EXPECT_EQ(Text("LabelInfo"), "Can't open file !");
  EXPECT_EQ(Bg(Control("LabelInfo")), kRed);
  EXPECT_EQ(form->UploadRequest(), TRequest::kNone);
}

TEST_F(PollLoop, UploadOfABrokenHexShowsTheRedMessageAndTheErrorBox) {
  StartUnit("m328", LockUnit);
  TFormEnvironment e = UnitEnvironment();
  std::string keyBehindTheBox, verdictBehindTheBox;
  // The wrapped answerBox records the HW key field and the verdict label at the moment the box is
  // shown, then answers as the test's box stub would.
  e.answerBox = [&, answer = boxes.Answerer()](const std::string& text, const std::string& caption, TBoxStyle style) {
    keyBehindTheBox = Text("EditHWKey");
    verdictBehindTheBox = Text("LabelVerdict");
    return answer(text, caption, style);
  };
  Open(e);
  const fs::path broken = home / "261212A_holmet2_v81.hex";
  // The first record is well formed; the second holds characters that are not hex digits, so
  // loading the file fails.
  WriteFile(broken, ":10000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00\n:0200000ZZZ\n");
  Control<QLineEdit>("EditFile")->setText(QString::fromStdString(broken.string()));
  ASSERT_TRUE(ConnectAndReadHead());
  Control<QPushButton>("ButtonUpload")->click();
  ASSERT_TRUE(TickUntil([&] { return !boxes.shown.empty(); }, 2000, 3));
  EXPECT_EQ(JobResult(form->Channel()), TJobResult::kHexNotLoaded);
  EXPECT_EQ(boxes.shown[0].caption, "Error");
  EXPECT_EQ(boxes.shown[0].style, TBoxStyle::ErrorOk);
  // The box text is the channel's result detail, a blank line, then the file's path.
  EXPECT_EQ(boxes.shown[0].text, ResultDetail(form->Channel()) + "\n\nFile: " + broken.string())
      << "the box names the file";
  EXPECT_FALSE(boxes.shown[0].text.empty());
  EXPECT_EQ(Text("LabelInfo"), ResultMessage(form->Channel()));
  EXPECT_FALSE(Text("LabelInfo").empty());
  EXPECT_EQ(Bg(Control("LabelInfo")), kRed);
  EXPECT_EQ(keyBehindTheBox, "0x0085 - holmet2") << "the unit stays in view behind the box";
  EXPECT_EQ(verdictBehindTheBox, "FAIL");
  Ticks(1);
  EXPECT_EQ(form->UploadRequest(), TRequest::kNone) << "a failed upload is not repeated in normal mode";
  EXPECT_EQ(boxes.shown.size(), 1u) << "reported once";
}

// The download goes to a file named after the unit's mark and hardware; the
// file to upload stays the production firmware (the next F11 must not
// program the read-back image), and the result panel names the file stored.
TEST_F(PollLoop, DownloadGoesToAFileNamedAfterTheUnitsMarkAndHardware) {
  // The download dialog starts in the firmware's production folder with the unit's serial number
  // as the name. The chosen name fw comes back as 240312A_holmet2_fw.hex, with the unit's firmware
  // version and HW name put in front.
  WriteFile(home / "test_tavrel.txt", "PC7\n");
  StartUnit("m328");
  TFormEnvironment e = UnitEnvironment();
  std::vector<std::string> dialogStarts;
  std::string chosen = (home / "fw").string();
  e.chooseFile = [&](TFileDialog, const std::string& start) {
    dialogStarts.push_back(start);
    return chosen;
  };
  Open(e);
  fs::create_directories(home / "production");
  const fs::path firmware = WriteFirmware("production/261212A_holmet2_v81.hex", 0x800);
  Control<QLineEdit>("EditFile")->setText(QString::fromStdString(firmware.string()));
  ASSERT_TRUE(ConnectAndReadHead());
  const std::string serial = Text("EditSN");

  Control<QPushButton>("ButtonDownload")->click();
  const std::string target = (home / "240312A_holmet2_fw.hex").string();
  ASSERT_TRUE(TickUntil([&] { return Text("LabelInfo") == "HEX succesfully stored"; }, 6000, 2));
  EXPECT_EQ(Bg(Control("LabelInfo")), kLime);
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(form->Settings().firmwarePath, firmware.string()) << "the file to upload is kept";
  EXPECT_EQ(Text("EditFile"), firmware.string());
  EXPECT_EQ(Text("LabelVerdict"), "PASS");
  EXPECT_EQ(Text("LabelResultNext"), "Stored in " + target);
  EXPECT_EQ(dialogStarts.at(0), (home / "production" / (serial + ".hex")).string())
      << "the dialog starts in the firmware's folder with a name from the unit";

  // The name already carries mark and hardware: it stays as it is.
  chosen = target;
  // The second download is pressed only after the first has left the channel and its request is
  // cleared.
  ASSERT_TRUE(
      TickUntil([&] { return !JobPending(form->Channel()) && form->DownloadRequest() == TRequest::kNone; }, 2000, 3));
  Control<QPushButton>("ButtonDownload")->click();
  ASSERT_TRUE(TickUntil([&] { return Text("LabelInfo") == "HEX succesfully stored"; }, 6000, 2));
  EXPECT_EQ(Text("LabelResultNext"), "Stored in " + target);
  EXPECT_EQ(form->Settings().firmwarePath, firmware.string());
}

// Upload and Download pressed while the port cannot be opened make no
// connection, so they leave no request behind for the next Connect, which
// may well be to another unit.
TEST_F(PollLoop, ARequestDoesNotOutliveAFailedConnect) {
  // No unit is started before the first two presses, so both connection attempts fail and the
  // window stays closed.
  WriteFile(home / "test_tavrel.txt", "PC7\n");
  TFormEnvironment e = UnitEnvironment();
  e.chooseFile = [&](TFileDialog, const std::string&) { return (home / "fw.hex").string(); };
  Open(e);
  const fs::path firmware = WriteFirmware("261212A_holmet2_v81.hex", 0x800);
  Control<QLineEdit>("EditFile")->setText(QString::fromStdString(firmware.string()));
  Control<QPushButton>("ButtonUpload")->click();
  EXPECT_EQ(View(), VIEW_CLOSED);
  EXPECT_EQ(Bg(Control("LabelInfo")), kRed) << Text("LabelInfo");
  Control<QPushButton>("ButtonDownload")->click();
  EXPECT_EQ(View(), VIEW_CLOSED);

  StartUnit("m328", LockUnit);
  ASSERT_TRUE(ConnectAndReadHead());
  bool jobSeen = false;
  // The predicate never returns true, so TickUntil runs its whole span while noting whether any
  // job was ever pending; its result is ignored.
  TickUntil([&] {
    jobSeen = jobSeen || JobPending(form->Channel());
    return false;
  }, 40, 3);
  EXPECT_FALSE(jobSeen) << "job " << JobCode(form->Channel()) << " ran on the new connection";
  EXPECT_FALSE(fs::exists(home / "240312A_holmet2_fw.hex"));
  EXPECT_EQ(Text("LabelInfo"), "Ignition connected");
}

TEST_F(PollLoop, AJobTheWorkerDoesNotTakeUpTimesOut) {
  StartUnit("m328", LockUnit);
  Open(UnitEnvironment());
  const fs::path firmware = WriteFirmware("261212A_holmet2_v81.hex", 0x1000);
  Control<QLineEdit>("EditFile")->setText(QString::fromStdString(firmware.string()));
  ASSERT_TRUE(ConnectAndReadHead());

  // The worker's next idle check gets stuck writing to the line, so it does
  // not take the upload up; the link itself stays connected.
  std::mutex held;
  // The test holds the mutex, so any byte the worker sends blocks inside the receiver until the
  // test unlocks.
  std::unique_lock<std::mutex> hold(held);
  std::atomic<bool> stuck{false};
  // inside counts the calls currently in the receiver, so the test can wait for all of them to
  // leave before the locals they use go away.
  std::atomic<int> inside{0};
  line->Peer().SetReceiver([&](uint8_t) {
    ++inside;
    stuck = true;
    { std::lock_guard<std::mutex> wait(held); }
    --inside;
  });
  // Upload is pressed only once the worker is blocked, so the posted job stays untaken.
  ASSERT_TRUE(WaitFor([&] { return stuck.load(); }));
  Control<QPushButton>("ButtonUpload")->click();
  // The job is pending after one tick; twenty more leave it pending, and the twenty-first tick
  // abandons it.
  Ticks(1);
  ASSERT_TRUE(JobPending(form->Channel()));
  Ticks(20);
  EXPECT_TRUE(JobPending(form->Channel())) << "20 ticks are allowed";
  Ticks(1);
  EXPECT_FALSE(JobPending(form->Channel())) << "abandoned";
  EXPECT_EQ(Text("LabelInfo"), "Timeout operation");
  EXPECT_EQ(Bg(Control("LabelInfo")), kRed);
  // The abandoned upload is not taken for a finished one: no head read is
  // posted after it and nothing counts as uploaded.
  EXPECT_EQ(JobCode(form->Channel()), JOB_NONE);
  EXPECT_FALSE(form->UploadDone());
  Ticks(1);
  EXPECT_EQ(form->UploadRequest(), TRequest::kNone);
  EXPECT_EQ(Text("LabelInfo"), "Timeout operation");
  // Nor in the record: the channel's result is still the head read's before it.
  EXPECT_EQ(SqlAnswer(home / "record.sqlite", "SELECT result || ' / ' || message FROM jobs WHERE job = 'upload'"),
            "broken off / Timeout operation");
  // Teardown order: the receiver is cleared first so new bytes no longer block, then the mutex is
  // released, then the test waits until no call is left inside.
  line->Peer().SetReceiver({});
  hold.unlock();
  ASSERT_TRUE(WaitFor([&] { return inside.load() == 0; }));
}

TEST_F(PollLoop, ClosingDuringAJobAsksAndNoKeepsTheWindow) {
  StartUnit("m328", LockUnit);
  Open(UnitEnvironment());
  const fs::path firmware = WriteFirmware("261212A_holmet2_v81.hex", 0x6000);
  Control<QLineEdit>("EditFile")->setText(QString::fromStdString(firmware.string()));
  ASSERT_TRUE(ConnectAndReadHead());
  Control<QPushButton>("ButtonUpload")->click();
  ASSERT_TRUE(TickUntil([&] { return JobPending(form->Channel()) && JobCode(form->Channel()) == JOB_UPLOAD; }));

  boxes.answers = {TBoxAnswer::No};
  // Answering No makes close return false, saves no settings and leaves the job pending; Yes
  // closes and the settings file then exists.
  EXPECT_FALSE(form->close());
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "Connection is in procces...\nAre you sure to disconnect now ?");
  EXPECT_EQ(boxes.shown[0].caption, "Warning");
  EXPECT_EQ(boxes.shown[0].style, TBoxStyle::WarningYesNo);
  EXPECT_FALSE(fs::exists(form->SettingsPath())) << "nothing saved";
  EXPECT_TRUE(JobPending(form->Channel()));

  boxes.answers = {TBoxAnswer::Yes};
  EXPECT_TRUE(form->close());
  EXPECT_TRUE(fs::exists(form->SettingsPath()));
}

// Every question of the checks reaches the operator with its text; No ends the
// request with nothing posted, Yes to every question uploads. The unit is
// locked and carries firmware 240312A, so only the file's name asks.
struct TQuestionCase {
  // Path of the firmware file relative to home; any folder part is created before the file is
  // written.
  const char* file;
  // The question expected in the box, compared through Said().
  const char* question;
  // The single answer queued for that question.
  TBoxAnswer answer;
};

class UploadQuestions : public WindowOnUnit, public ::testing::WithParamInterface<TQuestionCase> {};

TEST_P(UploadQuestions, NoStopsTheUploadAndYesUploads) {
  const TQuestionCase& c = GetParam();
  StartUnit("m328", LockUnit);
  Open(UnitEnvironment());
  // Creates the folder a case's path may carry, such as bootloader/.
  fs::create_directories((home / c.file).parent_path());
  const fs::path firmware = WriteFirmware(c.file, 0x800);
  Control<QLineEdit>("EditFile")->setText(QString::fromStdString(firmware.string()));
  ASSERT_TRUE(ConnectAndReadHead());
  // Boxes shown while connecting are forgotten and exactly one answer is queued, so one question
  // is all a case can answer.
  boxes.shown.clear();
  boxes.answers = {c.answer};

  Control<QPushButton>("ButtonUpload")->click();
  Ticks(1);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].Said(), c.question);
  // The box names what it compares: the unit's key and name, the file's.
  EXPECT_NE(boxes.shown[0].text.find("Unit: HW key 0x0085 - holmet2, customer '0', version 240312A_"),
            std::string::npos)
      << boxes.shown[0].text;
  EXPECT_NE(boxes.shown[0].text.find("File: " + fs::path(c.file).filename().string()), std::string::npos);
  EXPECT_EQ(boxes.shown[0].caption, "Warning");
  EXPECT_EQ(boxes.shown[0].style, TBoxStyle::WarningYesNo);
  // After No the test ends early; three more ticks confirm the refusal is final.
  if (c.answer == TBoxAnswer::No) {
    EXPECT_EQ(form->UploadRequest(), TRequest::kNone);
    EXPECT_FALSE(JobPending(form->Channel()));
    Ticks(3);
    EXPECT_EQ(boxes.shown.size(), 1u) << "a refused request is not asked again";
    return;
  }
  ASSERT_TRUE(TickUntil([&] { return Text("LabelInfo") == "HEX succesfully uploaded"; }, 6000, 1));
  EXPECT_EQ(boxes.shown.size(), 1u);
  THexFile expected(0x800);
  ASSERT_EQ(expected.LoadHex(firmware), 0);
  // The Yes path compares 64 flash bytes at 0x100 with the file's image of 0x800 bytes.
  const std::vector<uint8_t> flash = Flash(0x100, 64);
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), expected.data.get() + 0x100));
}

// Five cases: two with the older version 231212a, two with holmet1 in the name against the unit's
// holmet2, and the bootloader file, answered No only.
INSTANTIATE_TEST_SUITE_P(
    Checks, UploadQuestions,
    ::testing::Values(
        TQuestionCase{"231212a_holmet2_v81.hex", "You tray to upload an older version of HEX !!!\nProgram anyway ???",
                      TBoxAnswer::No},
        TQuestionCase{"231212a_holmet2_v81.hex", "You tray to upload an older version of HEX !!!\nProgram anyway ???",
                      TBoxAnswer::Yes},
        TQuestionCase{"261212a_holmet1_race_v99.hex", "Name of HEX doesn't correspond HW Key !!!\nProgram anyway ???",
                      TBoxAnswer::No},
        TQuestionCase{"261212a_holmet1_race_v99.hex", "Name of HEX doesn't correspond HW Key !!!\nProgram anyway ???",
                      TBoxAnswer::Yes},
        TQuestionCase{"bootloader/bootloader_m328.hex", "Name of HEX is bootloader !!!\nProgram anyway ???",
                      TBoxAnswer::No}),
    [](const ::testing::TestParamInfo<TQuestionCase>& info) {
      // Names join the index and the answer, e.g. 0_No and 1_Yes; the index keeps names unique,
      // since the same answer recurs.
      return std::to_string(info.index) + (info.param.answer == TBoxAnswer::Yes ? "_Yes" : "_No");
    });

}  // namespace
