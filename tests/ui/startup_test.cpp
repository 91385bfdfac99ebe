// The window as it comes up: caption by start mode and marker file, the
// settings file with its defaults and round trip, placement on the monitors,
// and the layouts of the three start modes.

#include <QCheckBox>
#include <QFrame>
#include <QKeyEvent>
#include <QGroupBox>
#include <QSettings>

#include "device/start_modes.h"
#include "ui/channel_access.h"
#include "ui/fit_to_monitor.h"
#include "window_fixture.h"

namespace {

using Startup = WindowTest;

// Each case removes the Test_Tavrel_zek.txt marker and writes it again only when the case asks for
// it, so a marker from the case before never carries over. The marker's presence alone decides
// both the caption's trailing " <non verify>" and the channel's SkipVerify flag. The updater's
// caption names the included HEX; the normal caption shows the build mark only when it is not
// empty.
TEST_F(Startup, CaptionFollowsStartModeBuildMarkAndSkipVerifyMarker) {
  struct Case {
    int mode;
    const char* mark;
    const char* included;
    bool marker;
    const char* caption;
  };
  const Case cases[] = {
      {START_NORMAL, "200115a", "", false, "Rarivaze RIZAVAZI 2.2 REV       /build:200115a/"},
      {START_NORMAL, "", "", false, "Rarivaze RIZAVAZI 2.2 REV "},
      {START_NORMAL, "", "", true, "Rarivaze RIZAVAZI 2.2 REV  <non verify>"},
      {START_UPDATER, "261212A", "261212A_holmet2.hex", false,
       "Rarivaze RIZAVAZI 2.2      /build:261212A/      (included: 261212A_holmet2.hex)"},
      {START_UPDATER, "261212A", "fw.hex", true,
       "Rarivaze RIZAVAZI 2.2      /build:261212A/      (included: fw.hex) <non verify>"},
      {START_FUSE_TESTER, "261212A", "", false, "Rarivaze RIZAVAZI FUSE TESTER       /build:261212A/"},
      {START_FUSE_TESTER, "261212A", "", true, "Rarivaze RIZAVAZI FUSE TESTER       /build:261212A/ <non verify>"},
  };
  for (const Case& c : cases) {
    fs::remove(home / "Test_Tavrel_zek.txt");
    if (c.marker) WriteFile(home / "Test_Tavrel_zek.txt", "");
    TFormEnvironment e = Environment();
    e.core->start.mode = c.mode;
    e.core->start.buildMark = c.mark;
    e.core->start.includedHexName = c.included;
    Open(e);
    EXPECT_EQ(form->windowTitle().toStdString(), c.caption);
    EXPECT_EQ(form->Channel().SkipVerify(), c.marker) << c.caption;
  }
}

// Two ports are present and no settings file exists. Port 1 is selected, AUTO is off, there is no
// auto disconnect and no firmware path, and the EEPROM range is 0x0000 to 0x3fff. The file is
// written only by the close.
TEST_F(Startup, MissingSettingsGiveDefaultsAndCloseWritesThemOnce) {
  presentPorts = {1, 7};
  Open();
  const fs::path ini = home / "_Rarivaze RIZAVAZI_v2.2.ini";
  EXPECT_EQ(form->SettingsPath(), ini.string());
  EXPECT_FALSE(fs::exists(ini)) << "nothing is written before the close";
  EXPECT_EQ(form->Settings().selectedPort, 1);
  EXPECT_EQ(form->Settings().autoMode, TAutoMode::kOff);
  EXPECT_FALSE(form->Settings().autoDisconnect);
  EXPECT_EQ(form->Settings().firmwarePath, "");
  EXPECT_EQ(Text("EditEEfrom"), "0x0000");
  EXPECT_EQ(Text("EditEEto"), "0x3fff");

  Ticks(1);  // the first tick fills the port list; the operator chooses COM7 in it
  auto* ports = Control<QComboBox>("ComboBoxComPort");
  ports->setCurrentIndex(ports->findData(7));
  // Calling setCurrentIndex alone does not emit QComboBox::activated, so the signal is emitted by
  // hand. This runs the window's handler for a choice made in the list.
  emit ports->activated(ports->currentIndex());
  Control<QCheckBox>("CheckBoxAutoDisconnect")->click();
  Control<QLineEdit>("EditFile")->setText("/srv/fw/261212A_holmet2.hex");
  Control<QLineEdit>("EditEEto")->setText("0x1FF");
  Control<QLineEdit>("EditEEfrom")->setText("16");
  // Closing writes the settings file. ASSERT_TRUE also checks that the window accepted the close.
  ASSERT_TRUE(form->close());

  QSettings s(QString::fromStdString(ini.string()), QSettings::IniFormat);
  // The EEPROM bounds are stored in decimal. "0x1FF" becomes 511 and "16" stays 16.
  EXPECT_EQ(s.value("BOOTLOADER/EEtoAdr").toString(), "511");
  EXPECT_EQ(s.value("BOOTLOADER/EEfromAdr").toString(), "16");
  EXPECT_EQ(s.value("BOOTLOADER/ComPort").toString(), "7");
  EXPECT_EQ(s.value("BOOTLOADER/AutoDisconnect").toString(), "1");
  EXPECT_EQ(s.value("BOOTLOADER/Dir").toString(), "/srv/fw/261212A_holmet2.hex");
  // Placement and AUTO values depend on where the window stood, so only the presence of these keys
  // is checked.
  for (const char* key : {"Left", "Top", "Height", "Width", "Auto", "AutoUpload"})
    EXPECT_TRUE(s.contains(QString("BOOTLOADER/") + key)) << key;

  // Opening again reads back what the close wrote.
  Open();
  EXPECT_EQ(form->Settings().selectedPort, 7);
  EXPECT_TRUE(form->Settings().autoDisconnect);
  EXPECT_TRUE(Control<QCheckBox>("CheckBoxAutoDisconnect")->isChecked());
  EXPECT_EQ(form->Settings().firmwarePath, "/srv/fw/261212A_holmet2.hex");
  EXPECT_EQ(Text("EditFile"), "/srv/fw/261212A_holmet2.hex");
  // The stored bounds come back as lowercase hex padded to four digits. So 511 shows as 0x01ff and
  // 16 as 0x0010.
  EXPECT_EQ(Text("EditEEto"), "0x01ff");
  EXPECT_EQ(Text("EditEEfrom"), "0x0010");
}

// A stored value out of range is not used: the default is, the port list
// shows the port that will be opened, and the status line says what happened.
TEST_F(Startup, SettingsOutOfRangeFallBackToTheDefaultAndSaySo) {
  struct Case {
    const char* key;
    const char* stored;
    int used;      // selectedPort or autoDisconnect
    bool refused;
  };
  // The cases show that ComPort takes any number up to 255, including 255 even though that port is
  // not present. It refuses 330, 0 and a name like "COM7". AutoDisconnect refuses 5. Each refusal
  // falls back to port 1 or to false.
  const Case cases[] = {
      {"ComPort", "330", 1, true}, {"ComPort", "0", 1, true},     {"ComPort", "COM7", 1, true},
      {"ComPort", "7", 7, false},  {"ComPort", "255", 255, false}, {"AutoDisconnect", "5", 0, true},
      {"AutoDisconnect", "1", 1, false},
  };
  presentPorts = {1, 3, 7};
  for (const Case& c : cases) {
    {
      // The inner block ends the QSettings object so its write reaches the file before Open reads
      // it. clear() leaves only the one key under test.
      QSettings s(QString::fromStdString((home / "_Rarivaze RIZAVAZI_v2.2.ini").string()), QSettings::IniFormat);
      s.clear();
      s.setValue(QString("BOOTLOADER/") + c.key, c.stored);
    }
    Open();
    const std::string what = std::string(c.key) + "=" + c.stored;
    const bool port = std::string(c.key) == "ComPort";
    EXPECT_EQ(port ? form->Settings().selectedPort : form->Settings().autoDisconnect, c.used) << what;
    if (port) {
      // No tick has run yet, so the port scan and list fill are called directly. The list must
      // then show the port that will really be opened, for example port 1 after "330".
      form->ScanComPorts();
      form->FillPortList();
      EXPECT_EQ(Control<QComboBox>("ComboBoxComPort")->currentData().toInt(), form->Settings().selectedPort) << what;
    }
    if (c.refused) {
      // A refusal names the key and the stored value, such as "ComPort=330", in the status text on
      // a yellow background. An accepted value leaves the status line empty.
      EXPECT_NE(form->InfoText().find(what), std::string::npos) << form->InfoText();
      EXPECT_EQ(Background(Control("LabelInfo")), kYellow) << what;
    } else {
      EXPECT_EQ(Text("LabelInfo"), "") << what;
    }
  }
}

// The normal file holds AutoDisconnect 0 and a firmware path. The updater mode ignores both: it
// starts with auto disconnect and auto upload on and no path.
TEST_F(Startup, SpecialModesKeepTheirOwnSettingsFile) {
  {
    QSettings normal(QString::fromStdString((home / "_Rarivaze RIZAVAZI_v2.2.ini").string()), QSettings::IniFormat);
    normal.setValue("BOOTLOADER/AutoDisconnect", 0);
    normal.setValue("BOOTLOADER/Dir", "/normal/fw.hex");
  }
  TFormEnvironment e = Environment();
  e.core->start.mode = START_UPDATER;
  e.core->start.includedHexName = "fw.hex";
  Open(e);
  EXPECT_TRUE(form->Settings().autoDisconnect);
  EXPECT_TRUE(form->Settings().autoUpload);
  EXPECT_EQ(form->Settings().firmwarePath, "");
  ASSERT_TRUE(form->close());
  // The close writes the updater's own "_included" file and leaves the normal file's values as
  // they were.
  QSettings included(QString::fromStdString((home / "_Rarivaze RIZAVAZI_v2.2_included.ini").string()),
                     QSettings::IniFormat);
  EXPECT_EQ(included.value("BOOTLOADER/AutoDisconnect").toInt(), 1);
  QSettings normal(QString::fromStdString((home / "_Rarivaze RIZAVAZI_v2.2.ini").string()), QSettings::IniFormat);
  EXPECT_EQ(normal.value("BOOTLOADER/AutoDisconnect").toInt(), 0);
  EXPECT_EQ(normal.value("BOOTLOADER/Dir").toString(), "/normal/fw.hex");
}

// The rectangles read as left, top, right and bottom, as the cases bear out. In the right-edge
// case, 3362 is 162 past 3200, so the window moves 162 to the left, to 2338. In the straddling
// case the window hangs 642 past the first monitor's right edge (2562 − 1920) but only 220 before
// the second's left edge (1920 − 1700). It therefore moves 220 to the right, onto the second
// monitor. With 39 over on each side, the first monitor wins and the window ends at 1920.
TEST(FitToMonitorTable, WindowsComeBackOntoTheMonitorTheyOverlapBest) {
  const std::vector<TScreenRect> two = {{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}};
  struct Case {
    const char* what;
    TScreenRect window;
    std::vector<TScreenRect> monitors;
    TScreenRect expected;
  };
  const Case cases[] = {
      {"fits: unchanged", {100, 100, 962, 538}, two, {100, 100, 962, 538}},
      {"fits on the second monitor", {2000, 50, 2862, 488}, two, {2000, 50, 2862, 488}},
      {"over the right edge of the second: shifted left", {2500, 100, 3362, 538}, two, {2338, 100, 3200, 538}},
      {"below the bottom: shifted up", {100, 900, 962, 1338}, two, {100, 642, 962, 1080}},
      {"left of everything: shifted right", {-500, 10, 362, 448}, two, {0, 10, 862, 448}},
      {"above everything: shifted down", {10, -300, 872, 138}, two, {10, 0, 872, 438}},
      {"straddling: the monitor with the smaller overhang", {1700, 0, 2562, 438}, two, {1920, 0, 2782, 438}},
      {"monitor gone, no overlap: the first of equal overhangs", {5000, 0, 5862, 438}, {{0, 0, 1920, 1080}},
       {1058, 0, 1920, 438}},
      {"larger than the monitor: moved, then clipped", {0, 0, 900, 500}, {{0, 0, 800, 400}}, {0, 0, 800, 400}},
      {"equal overhangs: the first monitor wins", {1881, 0, 1959, 100}, two, {1842, 0, 1920, 100}},
      {"no monitors: unchanged", {5, 5, 10, 10}, {}, {5, 5, 10, 10}},
  };
  for (const Case& c : cases) EXPECT_EQ(FitToMonitor(c.window, c.monitors), c.expected) << c.what;
}

TEST_F(Startup, SavedPositionOnAMissingMonitorComesBackOntoTheNearestOne) {
  QSettings s(QString::fromStdString((home / "_Rarivaze RIZAVAZI_v2.2.ini").string()), QSettings::IniFormat);
  s.setValue("BOOTLOADER/Left", 3000);
  s.setValue("BOOTLOADER/Top", 950);
  // The QSettings object here stays alive, so sync() puts the position on disk before Open reads
  // it.
  s.sync();
  Open();
  // The right monitor ends at 3200 x 1024; the window is 862 x 496.
  EXPECT_EQ(form->pos(), QPoint(3200 - 862, 1024 - 496));
}

QRect Geometry(QWidget* w) { return w->geometry(); }

// The design, with the result panel between the top rows and the groups and
// the file's signer and lock beside the file; the window has its full height from the
// start and keeps it.
TEST_F(Startup, NormalLayoutIsTheDesignWithoutInstructions) {
  Open();
  // Of the four design sizes, the normal mode uses the full height from the start. The compact and
  // updater heights serve other states and modes.
  EXPECT_EQ(form->DesignSizes().layoutWidth, 862);
  EXPECT_EQ(form->DesignSizes().compactHeight, 121);
  EXPECT_EQ(form->DesignSizes().fullHeight, 496);
  EXPECT_EQ(form->DesignSizes().updaterHeight, 260);
  EXPECT_EQ(form->size(), QSize(862, 496));
  EXPECT_EQ(form->minimumSize(), form->maximumSize()) << "fixed size";
  EXPECT_EQ(Geometry(Control("EditFile")), QRect(56, 10, 453, 21));
  EXPECT_EQ(Geometry(Control("LabelSigner")), QRect(513, 10, 178, 21)) << "the file's signer beside it";
  EXPECT_EQ(Geometry(Control("PanelResult")), QRect(8, 122, 844, 54));
  EXPECT_EQ(Geometry(Control("ButtonUpload")), QRect(120, 37, 145, 25));
  EXPECT_EQ(Geometry(Control("ProgressBarTotal")), QRect(280, 35, 577, 20));
  EXPECT_EQ(Geometry(Control("ProgressBarPart")), QRect(280, 58, 577, 8));
  EXPECT_EQ(Geometry(Control("GroupHW")), QRect(8, 181, 844, 140));
  EXPECT_EQ(Geometry(Control("GroupSet")), QRect(8, 327, 844, 164));
  EXPECT_EQ(Geometry(Control("EditNote")), QRect(117, 136, 657, 21)) << "with its count beside it";
  // The numbered instructions and their bevels belong to the special modes. In the normal layout
  // they stay hidden.
  for (const char* name : {"Label1", "Label2", "Label3", "Label4", "Bevel1", "Bevel2", "Bevel3", "Bevel4"})
    EXPECT_TRUE(Control(name)->isHidden()) << name;
  for (const char* name : {"EditFile", "ButtonSetFile", "ButtonConnect", "ComboBoxComPort", "GroupHW", "GroupSet"})
    EXPECT_FALSE(Control(name)->isHidden()) << name;
  EXPECT_EQ(Text("ButtonUpload"), "Upload (F11)");
}

TEST_F(Startup, SpecialModesShowOneBigButtonAndTheInstructions) {
  for (int mode : {START_UPDATER, START_FUSE_TESTER}) {
    TFormEnvironment e = Environment();
    e.core->start.mode = mode;
    Open(e);
    form->RefreshPanel();
    // Both special modes use the same 800 × 260 window, narrower than the 862 design. The upload
    // button is widened to 600 beside the port list.
    EXPECT_EQ(form->size(), QSize(800, 260)) << mode;
    EXPECT_EQ(Geometry(Control("ComboBoxComPort")), QRect(20, 15, 120, 21));
    EXPECT_EQ(Geometry(Control("ButtonUpload")), QRect(170, 13, 600, 25));
    EXPECT_EQ(Geometry(Control("ProgressBarTotal")), QRect(50, 215, 700, 20));
    // The part bar takes the total bar's place and width here. Its height is not checked.
    EXPECT_EQ(Geometry(Control("ProgressBarPart")).topLeft(), QPoint(50, 215));
    EXPECT_EQ(Control("ProgressBarPart")->width(), 700);
    EXPECT_EQ(Control("LabelInfo1")->pos(), QPoint(400, 165));
    EXPECT_EQ(Control("LabelInfo")->x(), 50);
    EXPECT_EQ(Control("LabelInfo")->y(), mode == START_UPDATER ? 165 : 164) << "the fuse tester lifts it";
    for (const char* name : {"ButtonSetFile", "ButtonSetFileExe", "LabelPSWD", "EditFile", "ButtonAuto",
                             "ButtonSpecial", "ButtonSpecTunnel", "CheckBoxAutoUpload", "ButtonConnect",
                             "CheckBoxAutoDisconnect", "GroupHW", "GroupSet", "ButtonDownload", "ButtonLD",
                             "EditEEfrom"})
      EXPECT_TRUE(Control(name)->isHidden()) << name << " in mode " << mode;
    for (const char* name : {"Label1", "Label2", "Label3", "Label4", "Bevel1", "Bevel4", "ComboBoxComPort"})
      EXPECT_FALSE(Control(name)->isHidden()) << name;
    EXPECT_EQ(Text("ButtonUpload"), mode == START_UPDATER ? "Upload" : "Test");
    EXPECT_EQ(Text("Label3"), mode == START_UPDATER ? "3) Press upload button" : "3)Press Test button");
  }
}

// A port's full device path makes a long status text: it is cut short inside
// the status line and given whole in its tooltip, and the buttons beside and
// below the line stay clear.
TEST_F(Startup, ALongStatusTextStaysInItsLine) {
  // The station file brings the manual buttons, which must stay shown next to a long status line.
  WriteFile(home / "test_tavrel.txt", "LAMP_QUIVER\n");
  Open();
  form->show();
  const std::string text =
      "COM Open - port /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K2J3Q-if00-port0 cann't be opened";
  form->SetInfo(text, kRed, 160, 20);
  auto* label = Control<QLabel>("LabelInfo");
  EXPECT_EQ(form->InfoText(), text);
  EXPECT_EQ(label->toolTip().toStdString(), text);
  EXPECT_NE(label->text().toStdString(), text) << "cut short";
  // The shortened text must fit within the label's width in the label's own font.
  EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
  EXPECT_EQ(Covered(label), std::vector<std::string>{});
  for (const char* name : {"ButtonDownload", "ButtonSpecial", "ButtonAuto"})
    EXPECT_FALSE(Control(name)->isHidden()) << name;

  form->SetInfo("Ignition connected", ButtonFace(), 0, 20);
  EXPECT_EQ(label->text().toStdString(), "Ignition connected");
  EXPECT_EQ(label->toolTip().toStdString(), "") << "a short text needs no tooltip";
}

// Enter in a field is that field's business (here: nothing), never an
// upload; Escape does not close the main window.
TEST_F(Startup, EnterInAFieldAndEscapeLeaveTheWindowAlone) {
  WriteFile(home / "test_tavrel.txt", "LAMP_QUIVER\n");
  Open();
  form->show();
  // sendEvent delivers both key events at once to the widget itself, not to whichever widget has
  // focus. Each field therefore sees its own keys.
  const auto press = [](QWidget* w, int key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &down);
    QCoreApplication::sendEvent(w, &up);
  };
  int fields = 0;
  // Only fields the operator can type into are pressed. At least three must exist for the test to
  // mean anything.
  for (QLineEdit* edit : form->findChildren<QLineEdit*>()) {
    if (!edit->isVisible() || !edit->isEnabled()) continue;
    ++fields;
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) press(edit, key);
    EXPECT_EQ(Text("LabelInfo"), "") << edit->objectName().toStdString();
  }
  EXPECT_GE(fields, 3);
  // Neither an upload request nor a running worker may follow from Enter.
  EXPECT_EQ(form->UploadRequest(), TRequest::kNone);
  EXPECT_FALSE(WorkerRuns(form->Channel()));

  press(Control("EditFile"), Qt::Key_Escape);
  press(form.get(), Qt::Key_Escape);
  EXPECT_TRUE(form->isVisible());
  // The close writes the settings file, so the file's absence shows that Escape closed nothing.
  EXPECT_FALSE(fs::exists(form->SettingsPath())) << "no close happened";
}

TEST_F(Startup, ManualControlsNeedTheStationFile) {
  // Without the station file, Download and AUTO stay hidden. With "LAMP_QUIVER" in it, the test
  // level is 250 and Download and LD are shown, though LD is disabled.
  Open();
  EXPECT_TRUE(Control("ButtonDownload")->isHidden());
  EXPECT_TRUE(Control("ButtonAuto")->isHidden());
  WriteFile(home / "test_tavrel.txt", "LAMP_QUIVER\n");
  Open();
  EXPECT_EQ(form->TestLevel(), 250);
  EXPECT_FALSE(Control("ButtonDownload")->isHidden());
  EXPECT_FALSE(Control("ButtonLD")->isHidden());
  EXPECT_FALSE(Control("ButtonLD")->isEnabled()) << "nothing to reach before a unit is connected";
}

}  // namespace

namespace {

TEST_F(Startup, ExedirMovesTheDialogsOnlyWithADirectoryAfterIt) {
  WriteFile(home / "test_tavrel.txt", "PC3\n");
  struct Case {
    QStringList parameters;
    std::string directory;
  };
  // The cases show that /EXEDIR counts only in upper case, only as the first parameter, and only
  // with a directory after it. In every other case the dialogs start in the home folder.
  const Case cases[] = {
      {{"/EXEDIR", "/srv/firmware"}, "/srv/firmware"},
      {{"/EXEDIR"}, home.string()},
      {{"/exedir", "/srv/firmware"}, home.string()},
      {{"--other", "/EXEDIR", "/srv/firmware"}, home.string()},
  };
  for (const Case& c : cases) {
    TFormEnvironment e = Environment();
    e.parameters = c.parameters;
    std::string asked;
    e.chooseFile = [&](TFileDialog, const std::string& dir) {
      asked = dir;
      return std::string();  // cancelled
    };
    Open(e);
    Control<QPushButton>("ButtonDownload")->click();
    // The dialog is given a path inside the directory, so its parent is compared.
    EXPECT_EQ(fs::path(asked).parent_path().string(), c.directory) << c.parameters.join(' ').toStdString();
    EXPECT_EQ(form->DownloadRequest(), TRequest::kNone) << "a cancelled dialog requests nothing";
  }
}

TEST_F(Startup, UploaderCreateBuildsOnTheFirstTickAndCloses) {
  const fs::path program = home / "261212a_tool";
  // The program file is 4096 bytes of filler. The HEX holds one 16-byte data record and the end
  // record.
  WriteFile(program, std::string(4096, 'x'));
  const fs::path hex = home / "261212a_holmet2_v81.hex";
  WriteFile(hex, ":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n");
  TFormEnvironment e = Environment();
  e.executablePath = program.string();
  e.core->start.buildMark = "261212a";
  e.parameters = {"/UPLOADER_CREATE", QString::fromStdString(hex.string())};
  Open(e);
  form->show();
  Ticks(1);
  // The uploader's name is the HEX name with "_uploader.exe" added. It is built on the first tick,
  // and the window closes with no box shown.
  EXPECT_TRUE(fs::exists(home / "261212a_holmet2_v81_uploader.exe"));
  EXPECT_FALSE(form->isVisible()) << "closed after the build";
  EXPECT_TRUE(boxes.shown.empty()) << boxes.shown[0].text;

  // Without the file the builder refuses in a box; no tick runs under it.
  e.parameters = {"/UPLOADER_CREATE"};
  // Starting at -1 keeps a box that never appeared apart from a tick that ran zero times.
  int ticksUnderTheBox = -1;
  e.answerBox = [&](const std::string& text, const std::string& caption, TBoxStyle style) {
    const int before = form->TickCount();
    // The tick is driven from inside the box's answer, so it runs exactly while the box is open.
    form->Timer1Timer();
    ticksUnderTheBox = form->TickCount() - before;
    return boxes.Answerer()(text, caption, style);
  };
  Open(e);
  form->show();
  Ticks(1);
  EXPECT_EQ(form->Settings().firmwarePath, "");
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].style, TBoxStyle::ErrorOk);
  EXPECT_EQ(ticksUnderTheBox, 0) << "the tick returns at once while a box is open";
  // The window closes after the refusal as well.
  EXPECT_FALSE(form->isVisible());
}

}  // namespace

namespace {

TEST_F(Startup, CreateSpecialUpdaterButtonBuildsFromTheChosenFileAndListsItsHardware) {
  // The station file is what shows the button that creates a special updater from the HEX in the
  // file line.
  WriteFile(home / "test_tavrel.txt", "LAMP_QUIVER\n");
  const fs::path program = home / "261212a_tool";
  WriteFile(program, std::string(4096, 'x'));
  const fs::path hex = home / "261212a_holmet2_v81.hex";
  WriteFile(hex, ":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n");
  TFormEnvironment e = Environment();
  e.executablePath = program.string();
  e.core->start.buildMark = "261212a";
  Open(e);
  form->show();
  Control<QLineEdit>("EditFile")->setText(QString::fromStdString(hex.string()));
  Control<QPushButton>("ButtonSpecial")->click();
  EXPECT_TRUE(fs::exists(home / "261212a_holmet2_v81_uploader.exe"));
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(Text("LabelInfo"), "UPLOADER succesfully created");
  EXPECT_EQ(Background(Control("LabelInfo")), kLime);
  EXPECT_TRUE(Control("LabelCreateList")->isVisible());
  // The list names the hardware the HEX was made for, here 0x0085 with its name in brackets.
  EXPECT_NE(Text("LabelCreateList").find("0x0085(holmet2)"), std::string::npos) << Text("LabelCreateList");
  // The station file shows the row of LD, ST and the EEPROM range; the list
  // lies clear of it at both heights of the window.
  for (int height : {form->DesignSizes().compactHeight, form->DesignSizes().fullHeight}) {
    // Each of the two heights is forced in turn, and the list must lie clear of every other
    // control at both.
    form->setFixedHeight(height);
    EXPECT_EQ(Covered(Control("LabelCreateList")), std::vector<std::string>{}) << height;
  }
  // The status line's next change takes the list away and gives the step
  // text back.
  form->ClearInfo(100);
  EXPECT_FALSE(Control("LabelCreateList")->isVisible());
  EXPECT_TRUE(Control("LabelInfo1")->isVisible());

  // A name without a version mark is refused in a box; nothing is built.
  Control<QLineEdit>("EditFile")->setText(QString::fromStdString((home / "holmet2_v81.hex").string()));
  Control<QPushButton>("ButtonSpecial")->click();
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "Hex name missing version mark - yymmddx-\nholmet2_v81.hex");
  EXPECT_EQ(boxes.shown[0].caption, "Error");
  EXPECT_EQ(boxes.shown[0].style, TBoxStyle::ErrorOk);
  EXPECT_FALSE(Control("LabelCreateList")->isVisible());
}

}  // namespace
