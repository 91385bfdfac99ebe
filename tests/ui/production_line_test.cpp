// The window as an operator who programs hundreds of units a day meets it,
// tick by tick against a simulated unit: Enter answers No to a protecting
// question; the last job's verdict stays until the next unit, an unfinished
// upload included, whatever the status line does; progress reads as the whole
// job with its time left, the step in plain words and the retries; the file
// to upload can be locked; the note holds what the unit keeps; Tab follows
// the work; the buttons look alike; the port list names its devices; and
// SIGTERM or SIGHUP end the window with its settings saved.

#include <signal.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>
#include <cstring>
#include <map>

#include "device/hw_table.h"
#include "link/zek_protocol.h"
#include "ui/history_dialog.h"
#include "window_unit_fixture.h"

namespace {

using ProductionLine = WindowOnUnit;

// The real message box, as the operator's keyboard answers it. Enter goes to
// the widget that has the focus, as a key typed on does.
TEST_F(ProductionLine, EnterAndEscapeAnswerNoToAQuestion) {
  TestApplication();
  struct TCase {
    TBoxStyle style;
    Qt::Key key;
    TBoxAnswer answer;
  } cases[] = {
      {TBoxStyle::WarningYesNo, Qt::Key_Return, TBoxAnswer::No},
      {TBoxStyle::WarningYesNo, Qt::Key_Enter, TBoxAnswer::No},
      {TBoxStyle::WarningYesNo, Qt::Key_Escape, TBoxAnswer::No},
      {TBoxStyle::ErrorOk, Qt::Key_Return, TBoxAnswer::Ok},
  };
  for (const TCase& c : cases) {
    std::string focused;
    QTimer::singleShot(0, [&] {
      QWidget* box = QApplication::activeModalWidget();
      ASSERT_NE(box, nullptr);
      // The box's own focus widget: the one a key goes to once the box is active.
      QWidget* target = box->focusWidget() ? box->focusWidget() : box;
      focused = target->metaObject()->className();
      if (auto* button = qobject_cast<QAbstractButton*>(target)) focused += " " + button->text().toStdString();
      QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier);
      QCoreApplication::sendEvent(target, &press);
      if (box->isVisible()) box->close();  // a box the key did not close would hold the test
    });
    const TBoxAnswer answer = ShowModalBox("Name of HEX doesn't correspond HW Key !!!\nProgram anyway ???", "Warning",
                                           c.style);
    EXPECT_EQ(answer, c.answer) << "key " << c.key << " on " << focused;
    if (c.style == TBoxStyle::WarningYesNo) {
      EXPECT_EQ(QString::fromStdString(focused).remove('&').toStdString(), "QPushButton No")
          << "the question's focus rests on No";
    }
  }
}

// A unit of the same kind with a serial of its own: the next unit on the line.
void AnotherSerial(CUnitEngine& e) {
  const uint8_t serial[8] = {0x77, 7, 30, 15, 10, 1, 6, 25};
  e.Image().SetTableBytes(HWT_SERIAL_NUMBER, serial, 8);
  LockUnit(e);
}

class ProductionUnit : public WindowOnUnit {
 protected:
  void OpenOnLockedUnit(const std::string& file = "261212A_holmet2_v81.hex", uint32_t size = 0x2000) {
    StartUnit("m328", LockUnit);
    Open(UnitEnvironment());
    firmware = WriteFirmware(file, size);
    Control<QLineEdit>("EditFile")->setText(QString::fromStdString(firmware.string()));
    ASSERT_TRUE(ConnectAndReadHead());
  }
  // The operator takes the unit off and connects the next one.
  bool NextUnit(const std::function<void(CUnitEngine&)>& prepare) {
    if (View() != VIEW_CLOSED) Control<QPushButton>("ButtonConnect")->click();
    unit->Stop();
    ports->UnregisterPort(kCom);
    line = std::make_shared<CVirtualLine>();
    StartUnit("m328", prepare);
    return ConnectAndReadHead();
  }
  fs::path firmware;
};

// The unit restarts while its pages are written: the upload is unfinished,
// and the window says so where the operator looks, through the head read of
// the restarted unit and long after the status line has cleared, until the
// next unit is connected.
TEST_F(ProductionUnit, ARestartMidUploadLeavesUnfinishedOnScreenUntilTheNextUnit) {
  OpenOnLockedUnit();
  unit->With([](CUnitEngine& e) { e.Faults().restart = TRestartFault{SND_DATA, 12}; });
  Control<QPushButton>("ButtonUpload")->click();
  ASSERT_TRUE(TickUntil([&] { return Text("LabelVerdict") == "UNFINISHED"; }, 6000, 1)) << Text("LabelInfo");
  EXPECT_EQ(Text("LabelInfo"), "Unit restarted - UNFINISHED...");
  // The restarted unit is read again: the same unit, its run mark cleared.
  ASSERT_TRUE(TickUntil([&] { return TableState(form->Channel()) == TABLE_VALID && !JobPending(form->Channel()); },
                        3000, 2));
  Ticks(1);
  EXPECT_EQ(Text("LabelVerdict"), "UNFINISHED");
  EXPECT_EQ(Background(Control("LabelVerdict")), kRed);
  EXPECT_EQ(Text("LabelSetInfo"), "UNFINISHED - UPLOAD AGAIN") << "never ---CORRECT---";
  EXPECT_EQ(Text("EditBoot"), "Stay in boot (no stable HEX)");
  EXPECT_NE(Text("LabelResultNext").find("upload again"), std::string::npos) << Text("LabelResultNext");
  EXPECT_EQ(Text("LabelRecord").rfind("Last upload here FAILED", 0), 0u) << Text("LabelRecord");
  EXPECT_EQ(Text("LabelShift"), "Uploads: 0 passed, 1 failed");
  Ticks(600);  // 30 s
  EXPECT_EQ(Text("LabelInfo"), "") << "the status line keeps its own timing";
  EXPECT_EQ(Text("LabelVerdict"), "UNFINISHED");

  ASSERT_TRUE(NextUnit(AnotherSerial));
  Ticks(1);
  EXPECT_EQ(Text("LabelVerdict"), "") << "the next unit has a clean panel";
  EXPECT_EQ(Text("LabelSetInfo"), "---CORRECT---");
  EXPECT_EQ(Text("LabelRecord"), "");
}

// PASS and FAIL outlast the status line by far; the shift counts them and
// History starts the count again.
TEST_F(ProductionUnit, AResultStillShowsThirtySecondsAfterTheJob) {
  struct TCase {
    const char* file;
    const char* text;  // the HEX text; empty: a good firmware
    const char* verdict;
    const char* shift;
  } cases[] = {
      {"261212A_holmet2_v81.hex", "", "PASS", "Uploads: 1 passed, 0 failed"},
      {"261212A_holmet2_v91.hex", ":0200000ZZZ\n", "FAIL", "Uploads: 1 passed, 1 failed"},
  };
  OpenOnLockedUnit();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.verdict);
    if (*c.text) {
      WriteFile(home / c.file, c.text);
      Control<QLineEdit>("EditFile")->setText(QString::fromStdString((home / c.file).string()));
    }
    ASSERT_TRUE(UploadEnded());
    ASSERT_TRUE(TickUntil([&] { return !JobPending(form->Channel()); }, 2000, 1));  // the head read after it
    EXPECT_EQ(Text("LabelVerdict"), c.verdict);
    EXPECT_NE(Text("LabelResultWhat").find(c.file), std::string::npos) << Text("LabelResultWhat");
    EXPECT_NE(Text("LabelResultWhat").find(Text("EditSN")), std::string::npos) << "names the unit";
    EXPECT_NE(Text("LabelResultWhat").find(" local"), std::string::npos) << "says which clock";
    Ticks(600);
    EXPECT_EQ(Text("LabelInfo"), "");
    EXPECT_EQ(Text("LabelVerdict"), c.verdict);
    EXPECT_EQ(Text("LabelShift"), c.shift);
  }
  form->OpenHistory();
  Control<QPushButton>("HistoryResetShift")->click();
  EXPECT_EQ(Text("LabelShift"), "Uploads: 0 passed, 0 failed");
  EXPECT_EQ(Text("LabelVerdict"), "FAIL") << "the count goes, the result stays";
}

// The adapter is pulled in the middle of the pages: the window closes the
// port and keeps the unit's head in view, greyed, beside the verdict.
TEST_F(ProductionUnit, APulledCableKeepsTheFailedUnitInView) {
  StartUnit("m328", [](CUnitEngine& e) {
    LockUnit(e);
    e.Faults().silentAfterPages = 20;
  });
  Open(UnitEnvironment());
  firmware = WriteFirmware("261212A_holmet2_v81.hex", 0x6000);
  Control<QLineEdit>("EditFile")->setText(QString::fromStdString(firmware.string()));
  ASSERT_TRUE(ConnectAndReadHead());
  Control<QPushButton>("ButtonUpload")->click();
  ASSERT_TRUE(TickUntil([&] { return Text("LabelInfo") == "Uploading firmware"; }, 2000, 1));
  presentPorts.clear();  // the adapter leaves the system's list
  ASSERT_TRUE(TickUntil([&] { return View() == VIEW_CLOSED; }, 200, 1));
  Ticks(1);
  EXPECT_EQ(Text("LabelVerdict"), "UNFINISHED");
  EXPECT_NE(Text("LabelResultNext").find("reconnect the adapter"), std::string::npos) << Text("LabelResultNext");
  EXPECT_EQ(Text("EditHWKey"), "0x0085 - holmet2") << "the failed unit stays in view";
  EXPECT_FALSE(Control("GroupHW")->isEnabled()) << "greyed: it is not on the cable";
  Ticks(600);
  EXPECT_EQ(Text("LabelVerdict"), "UNFINISHED");
  EXPECT_EQ(Text("EditHWKey"), "0x0085 - holmet2");
}

// The whole job on the wide bar with its percent and time left, the step in
// plain words beside the status line's own text, "retrying..." while the
// line repeats, and the time waited for a unit that does not announce.
TEST_F(ProductionUnit, ProgressReadsAsTheWholeJobWithItsStepAndRetries) {
  OpenOnLockedUnit("261212A_holmet2_v81.hex", 0x6000);
  // Noise on two pages: the unit refuses them, and they are sent again.
  unit->With([](CUnitEngine& e) {
    e.Faults().single.side = TByteFault::kRequest;
    e.Faults().single.kind = TByteFault::kCorrupt;
    e.Faults().single.command = SND_DATA;
    e.Faults().single.nth = 30;
    e.Faults().single.times = 2;
    e.Faults().single.byte = -1;
  });
  Control<QPushButton>("ButtonUpload")->click();
  bool stepSeen = false, retrySeen = false, timeLeftSeen = false, statusKept = false;
  std::vector<std::string> said;
  auto* bar = Control<QProgressBar>("ProgressBarTotal");
  ASSERT_TRUE(TickUntil([&] {
    const std::string what = Text("LabelResultWhat");
    if (said.empty() || said.back() != what) said.push_back(what);
    stepSeen = stepSeen || what.rfind("Step 4 of 7: writing the firmware into the unit", 0) == 0;
    retrySeen = retrySeen || what.find("retrying") != std::string::npos;
    const std::string shown = bar->isHidden() ? "" : bar->text().toStdString();
    timeLeftSeen = timeLeftSeen || (shown.find(" %  -  ") != std::string::npos && shown.find(" left") != std::string::npos);
    statusKept = statusKept || (Text("LabelInfo") == "Uploading firmware" && what.rfind("Step 4", 0) == 0);
    return Text("LabelVerdict") == "PASS";
  }, 20000, 1));
  EXPECT_TRUE(stepSeen) << ::testing::PrintToString(said);
  EXPECT_TRUE(retrySeen) << ::testing::PrintToString(said);
  EXPECT_TRUE(timeLeftSeen) << bar->text().toStdString();
  EXPECT_TRUE(statusKept) << "the plain words stand beside the step's own text";

  ASSERT_TRUE(TickUntil([&] { return !JobPending(form->Channel()); }, 2000, 1));  // the head read after it
  Control<QPushButton>("ButtonConnect")->click();
  ASSERT_EQ(View(), VIEW_CLOSED);
  unit->Stop();  // nothing answers on the line now
  Control<QPushButton>("ButtonConnect")->click();
  Ticks(140);
  EXPECT_EQ(Text("LabelInfo"), "Waiting for connection...");
  EXPECT_EQ(Text("LabelWaited"), "waiting 0:07");
  EXPECT_EQ(Text("LabelVerdict"), "PASS") << "the last result waits with the operator";
}

// LockFile=1 keeps the file to upload through the shift; the toggle is saved.
TEST_F(ProductionLine, TheFileLockKeepsTheFile) {
  {
    QSettings s(QString::fromStdString((home / "_Rarivaze RIZAVAZI_v2.2.ini").string()), QSettings::IniFormat);
    s.setValue("BOOTLOADER/LockFile", 1);
    s.setValue("BOOTLOADER/Dir", "/srv/fw/261212A_holmet2_v81.hex");
  }
  WriteFile(home / "test_tavrel.txt", "PC7\n");
  Open();
  auto* lock = Control<QCheckBox>("CheckBoxLockFile");
  EXPECT_TRUE(lock->isChecked());
  EXPECT_TRUE(Control<QLineEdit>("EditFile")->isReadOnly());
  for (const char* name : {"ButtonSetFile", "ButtonSetFileExe", "ButtonAuto"})
    EXPECT_FALSE(Control(name)->isEnabled()) << name;
  lock->click();
  EXPECT_FALSE(Control<QLineEdit>("EditFile")->isReadOnly());
  for (const char* name : {"ButtonSetFile", "ButtonSetFileExe", "ButtonAuto"})
    EXPECT_TRUE(Control(name)->isEnabled()) << name;
  ASSERT_TRUE(form->close());
  QSettings s(QString::fromStdString((home / "_Rarivaze RIZAVAZI_v2.2.ini").string()), QSettings::IniFormat);
  EXPECT_FALSE(s.contains("BOOTLOADER/LockFile"));
  EXPECT_EQ(s.value("BOOTLOADER/Dir").toString().toStdString(), "/srv/fw/261212A_holmet2_v81.hex");
}

// The unit keeps 128 bytes of a note: the field takes no more, says so when
// it cuts, and the note the upload writes is what the field shows.
TEST_F(ProductionLine, TheNoteTakesWhatTheUnitKeeps) {
  StartUnit("m328");
  Open(UnitEnvironment());
  ASSERT_TRUE(ConnectAndReadHead());
  EXPECT_EQ(Text("LabelNoteCount"), "19/128");
  auto* note = Control<QLineEdit>("EditNote");
  struct TCase {
    QString typed;
    int chars;  // kept
  } cases[] = {
      {QString(200, 'n'), 128},
      {QString(70, QChar(0xE4)), 64},  // two bytes each
  };
  for (const TCase& c : cases) {
    note->setText(c.typed);
    form->NoteEdited();
    EXPECT_EQ(note->text().size(), c.chars);
    EXPECT_EQ(Text("LabelNoteCount"), "cut at 128");
    EXPECT_EQ(FontColour(Control("LabelNoteCount")), kRed);
    uint8_t written[128];
    form->Channel().NoteToWrite(written);
    EXPECT_EQ(0, std::memcmp(written, note->text().toLocal8Bit().constData(), 128));
  }
  Ticks(100);
  EXPECT_EQ(Text("LabelNoteCount"), "128/128");
}

// Tab goes file, port, Connect, Upload, then the rows, the line rate and the
// note; never to a hidden or disabled control or a read-only field.
TEST_F(ProductionLine, TabFollowsTheWorkAndSkipsWhatCannotBeUsed) {
  WriteFile(home / "test_tavrel.txt", "PC7\n");
  StartUnit("m328", LockUnit);
  Open(UnitEnvironment());
  form->show();
  form->activateWindow();
  QCoreApplication::processEvents();
  Ticks(1);
  const auto walk = [&] {
    Control("EditFile")->setFocus();
    QCoreApplication::processEvents();
    std::vector<std::string> stops;
    for (int i = 0; i < 40; ++i) {
      QWidget* focus = QApplication::focusWidget();
      if (!focus) break;
      const std::string name = focus->objectName().toStdString();
      if (!stops.empty() && name == stops.front()) break;
      stops.push_back(name);
      QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
      QCoreApplication::sendEvent(focus, &tab);
      QCoreApplication::processEvents();
    }
    return stops;
  };
  const std::vector<std::string> closed = {
      "EditFile",      "CheckBoxLockFile", "ButtonSetFile", "ButtonSetFileExe",       "ComboBoxComPort",
      "ButtonConnect", "ButtonUpload",     "ButtonDownload", "ButtonSpecial",         "ButtonHistory",
      "ButtonAuto",    "CheckBoxAutoDisconnect", "CheckBoxAutoUpload", "ComboBoxSpeed"};
  EXPECT_EQ(walk(), closed);
  ASSERT_TRUE(ConnectAndReadHead());
  std::vector<std::string> connected = {
      "EditFile",       "CheckBoxLockFile", "ButtonSetFile",  "ButtonSetFileExe", "ButtonConnect",
      "ButtonUpload",   "ButtonDownload",   "ButtonSpecial",  "ButtonHistory",    "ButtonAuto",
      "CheckBoxAutoDisconnect", "EditSTLDadr", "EditSTLDdat", "ButtonST",        "ButtonLD",
      "EditEEfrom",     "EditEEto",         "ButtonER",       "ButtonEW",         "CheckBoxAutoUpload",
      "ComboBoxSpeed",  "EditNote"};
  EXPECT_EQ(walk(), connected) << "the port list is locked while connected";
}

// One font for every button, one height per row, every caption whole; EW is
// red only while it can write.
TEST_F(ProductionLine, ButtonsLookAlikeAndEwGreysWhenDisabled) {
  WriteFile(home / "test_tavrel.txt", "PC7\n");
  Open();
  std::map<int, int> heightOfRow;
  for (QPushButton* b : form->findChildren<QPushButton*>()) {
    if (b->window() != form.get() || b->isHidden()) continue;
    const std::string name = b->objectName().toStdString();
    EXPECT_EQ(b->font().pixelSize(), 11) << name;
    EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()) + 4, b->width()) << name << " cuts its caption";
    const auto row = heightOfRow.emplace(b->y() / 20, b->height()).first;
    EXPECT_EQ(b->height(), row->second) << name << " in the row at " << b->y();
  }
  auto* ew = Control<QPushButton>("ButtonEW");
  ASSERT_FALSE(ew->isEnabled()) << "no unit: nothing to write";
  EXPECT_NE(ew->palette().color(QPalette::Disabled, QPalette::ButtonText), kRed);
  EXPECT_EQ(ew->palette().color(QPalette::Active, QPalette::ButtonText), kRed);
}

// The open port list names the device behind each number; the closed list
// keeps the number alone.
TEST_F(ProductionLine, ThePortListNamesItsDevices) {
  fs::create_directories(home / "ports");
  fs::create_symlink("/dev/null", home / "ports" / "com241");
  presentPorts = {241};
  TFormEnvironment e = Environment();
  e.initialPort = 241;
  Open(e);
  Ticks(1);
  auto* list = Control<QComboBox>("ComboBoxComPort");
  ASSERT_EQ(list->count(), 1);
  EXPECT_EQ(list->currentText().toStdString(), "COM241");
  EXPECT_EQ(ShownPortItem(list->model()->index(0, 0)).toStdString(), "COM241 - /dev/null");
  EXPECT_GE(list->view()->minimumWidth(), list->fontMetrics().horizontalAdvance("COM241 - /dev/null"));
}

// SIGTERM and SIGHUP end the window as its close button would, settings
// saved, without asking even while a job runs.
TEST_F(ProductionUnit, SigtermAndSighupSaveTheSettings) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    StartUnit("m328", LockUnit);
    TFormEnvironment e = UnitEnvironment();
    e.quitSignals = true;
    Open(e);
    form->show();
    firmware = WriteFirmware("261212A_holmet2_v81.hex", 0x6000);
    Control<QLineEdit>("EditFile")->setText(QString::fromStdString(firmware.string()));
    Control<QLineEdit>("EditEEfrom")->setText("0x0010");
    ASSERT_TRUE(ConnectAndReadHead());
    Control<QPushButton>("ButtonUpload")->click();
    ASSERT_TRUE(TickUntil([&] { return JobPending(form->Channel()) && JobCode(form->Channel()) == JOB_UPLOAD; }, 2000, 1));
    boxes.shown.clear();
    raise(signal);
    ASSERT_TRUE(TickUntil([&] { return !form->isVisible(); }, 200, 2));
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown[0].text;
    QSettings s(QString::fromStdString(form->SettingsPath()), QSettings::IniFormat);
    EXPECT_EQ(s.value("BOOTLOADER/EEfromAdr").toInt(), 16);
    EXPECT_EQ(s.value("BOOTLOADER/Dir").toString().toStdString(), firmware.string());
    EXPECT_EQ(s.value("BOOTLOADER/ComPort").toInt(), kCom);
    form.reset();
    fs::remove(home / "_Rarivaze RIZAVAZI_v2.2.ini");
    unit->Stop();
    ports->UnregisterPort(kCom);
    line = std::make_shared<CVirtualLine>();
  }
}

// A signal that comes while a question waits ends the question (answered
// No) and the window, its settings saved: the program does not hang on a box
// nobody will answer.
TEST_F(ProductionLine, ASignalEndsAnOpenQuestionToo) {
  TFormEnvironment e = Environment();
  e.quitSignals = true;
  e.answerBox = ShowModalBox;
  Open(e);
  form->show();
  QTimer::singleShot(0, [] { raise(SIGTERM); });
  const TBoxAnswer answer = form->ShowMessageBox("Connection is in procces...\nAre you sure to disconnect now ?",
                                                 "Warning", TBoxStyle::WarningYesNo);
  EXPECT_EQ(answer, TBoxAnswer::No);
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(fs::exists(form->SettingsPath()));
}

}  // namespace
