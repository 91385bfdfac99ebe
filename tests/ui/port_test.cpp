// The port list, a port vanishing under a connection, and the port-sharing
// messages: PORT_WANTED and PORT_FREED to other programs, UNIT_CALIBRATE
// from them.

#include <algorithm>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <thread>

#include "host/port_share.h"
#include "tests/support/wait_for.h"
#include "tests/support/zeksim_process.h"
#include "window_unit_fixture.h"

namespace {

using PortList = WindowOnUnit;

std::vector<std::string> Items(QComboBox* list) {
  std::vector<std::string> items;
  for (int i = 0; i < list->count(); ++i) items.push_back(list->itemText(i).toStdString());
  return items;
}

TEST_F(PortList, ListsPresentPortsAndTheChosenOneWhenAbsent) {
  struct Case {
    const char* what;
    std::optional<std::vector<int>> present;
    int chosen;
    std::vector<std::string> items;
    int selected;
  };
  const Case cases[] = {
      {"chosen port absent between two present", std::vector<int>{3, 7}, 5, {"COM3", "(COM5-n/a)", "COM7"}, 1},
      {"chosen port present", std::vector<int>{7, 3}, 7, {"COM3", "COM7"}, 1},
      {"numbers outside 1..255 are no ports", std::vector<int>{0, 256, 12}, 12, {"COM12"}, 0},
      {"nothing present: the list stays empty", std::vector<int>{}, 4, {}, -1},
  };
  for (const Case& c : cases) {
    TFormEnvironment e = Environment();
    e.portSource = [&] { return c.present; };
    e.initialPort = c.chosen;
    Open(e);
    Ticks(1);
    auto* list = Control<QComboBox>("ComboBoxComPort");
    EXPECT_EQ(Items(list), c.items) << c.what;
    EXPECT_EQ(list->currentIndex(), c.selected) << c.what;
  }

  // The system cannot be asked: every port is offered.
  TFormEnvironment e = Environment();
  e.portSource = [] { return std::optional<std::vector<int>>(); };
  Open(e);
  Ticks(1);
  EXPECT_EQ(Control<QComboBox>("ComboBoxComPort")->count(), 255);

  // Choosing an item chooses its port; the list is asked again only once a second.
  presentPorts = {3, 7};
  Open();
  Ticks(1);
  auto* list = Control<QComboBox>("ComboBoxComPort");
  list->setCurrentIndex(2);
  form->ComChange();
  EXPECT_EQ(form->Settings().selectedPort, 7);
  presentPorts = {3, 7, 9};
  Ticks(19);
  EXPECT_EQ(list->count(), 3);
  Ticks(1);
  EXPECT_EQ(Items(list), (std::vector<std::string>{"COM3", "COM7", "COM9"}));
  EXPECT_EQ(list->currentText(), "COM7");
}

TEST_F(PortList, PortWantedThenFreedReachAListeningProgram) {
  TFormEnvironment e = Environment();
  e.initialPort = kCom;
  Open(e);
  // A stale socket of a program that ended without removing it.
  const fs::path stale = PortShareDirectory() / "TFormHlav.999999";
  fs::create_directories(PortShareDirectory());
  {
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", stale.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
  }

  TCliRun listened;
  std::thread listener([&] { listened = RunCli(home, "portshare listen --count 2 --timeout 20"); });
  ASSERT_TRUE(WaitFor([] { return PortShareSockets("TFormHlav").size() == 2; }));

  // Nothing serves the port yet: the window asks the others for it, tries
  // again and gives up.
  Control<QPushButton>("ButtonConnect")->click();
  EXPECT_EQ(View(), VIEW_CLOSED);
  EXPECT_NE(Text("LabelInfo").find("cann't be opened"), std::string::npos) << Text("LabelInfo");
  EXPECT_EQ(Background(Control("LabelInfo")), kRed);

  StartUnit("m328");
  ASSERT_TRUE(ConnectAndReadHead());
  Control<QPushButton>("ButtonConnect")->click();
  EXPECT_EQ(View(), VIEW_CLOSED);

  listener.join();
  const std::string port = std::to_string(kCom);
  EXPECT_EQ(listened.out, "port " + port + " code 0x7FFFFFA2 PORT_WANTED\nport " + port +
                              " code 0x7FFFFFA4 PORT_FREED\n");
  EXPECT_EQ(listened.status, 0) << listened.err;
  EXPECT_FALSE(fs::exists(stale)) << "a socket nobody listens on is removed";
}

TEST_F(PortList, CalibrationRequestDisconnectsAndWritesAtTheNextConnection) {
  StartUnit("m128", LockUnit);
  TFormEnvironment e = UnitEnvironment();
  e.portSharing = true;
  Open(e);
  ASSERT_TRUE(ConnectAndReadHead());
  EXPECT_EQ(Text("EditHWKey"), "0x1088 - QELX4 (calib=92)");
  const int tableAddress = HeadSnapshot(form->Channel()).tableAddress;

  const TCliRun sent = RunCli(home, "portshare send --to TForm1 77 UNIT_CALIBRATE");
  ASSERT_EQ(sent.status, 0) << sent.out << sent.err;
  ASSERT_TRUE(TickUntil([&] { return View() == VIEW_CLOSED; }, 500, 2)) << "the request disconnects";
  EXPECT_EQ(form->CalibrationRequest(), 77);

  ASSERT_TRUE(ConnectAndReadHead());
  ASSERT_TRUE(TickUntil([&] { return View() == VIEW_CLOSED; }, 500, 2)) << "written, then disconnected";
  EXPECT_EQ(form->CalibrationRequest(), 0);
  const std::vector<uint8_t> table = Flash(static_cast<uint32_t>(tableAddress), 48);
  EXPECT_EQ(table[29], 77);
  EXPECT_EQ(table[27], 77 ^ 0xFF);

  ASSERT_TRUE(ConnectAndReadHead());
  EXPECT_EQ(Text("EditHWKey"), "0x1088 - QELX4 (calib=77)");
  EXPECT_EQ(View(), VIEW_CONNECTED) << "nothing left to write: the unit stays connected";
}

// The scan looks at names only: a device behind a port link is never opened
// (opening a serial device can reset the unit or steal it from another program).
TEST_F(PortList, ThePortScanOpensNoPort) {
  fs::create_directories(home / "ports");
  const fs::path device = home / "ttyFAKE0";
  WriteFile(device, "");
  fs::create_symlink(device, home / "ports" / "com9");
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, device.c_str(), IN_OPEN | IN_ACCESS), 0);

  TFormEnvironment e = Environment();
  e.portSource = nullptr;  // the link layer's own list
  e.initialPort = 9;
  Open(e);
  Ticks(61);  // four scans
  EXPECT_EQ(Control<QComboBox>("ComboBoxComPort")->currentText().toStdString(), "COM9") << "the port was found";

  char events[4096];
  EXPECT_LT(read(watch, events, sizeof events), 0) << "the device was opened or read";
  std::ifstream probe(device);  // the watch itself works
  EXPECT_GT(read(watch, events, sizeof events), 0);
  close(watch);
}

// A USB adapter pulled while connected: the zeksim process serves the unit
// on a pseudo-terminal behind the port link, which the test removes and
// puts back.
TEST_F(PortList, AVanishedPortDisconnectsAndComesBackAsPresent) {
  constexpr int kPtyCom = 214;
  TZeksimProcess sim(home, kPtyCom, {"--preset", "m328"});
  ASSERT_TRUE(sim.Serving());
  const fs::path link = home / "ports" / ("com" + std::to_string(kPtyCom));
  const fs::path target = fs::read_symlink(link);
  TFormEnvironment e = Environment();
  e.portSource = nullptr;  // the link layer's own list
  e.initialPort = kPtyCom;
  Open(e);
  Ticks(1);
  EXPECT_EQ(Control<QComboBox>("ComboBoxComPort")->currentText().toStdString(), "COM" + std::to_string(kPtyCom));
  Control<QPushButton>("ButtonConnect")->click();
  bool connected = false;
  for (int attempt = 0; attempt < 3 && !connected; ++attempt)
    connected = TickUntil([&] { return Text("LabelInfo").rfind("Ignition connected", 0) == 0; }, 1500, 3);
  ASSERT_TRUE(connected) << Text("LabelInfo");

  fs::remove(link);
  ASSERT_TRUE(TickUntil([&] { return View() == VIEW_CLOSED; }, 25, 1)) << "noticed within a second of ticks";
  EXPECT_EQ(Text("LabelInfo"), "COM port dismounted");
  EXPECT_EQ(Background(Control("LabelInfo")), kRed);
  EXPECT_EQ(Control<QComboBox>("ComboBoxComPort")->currentText().toStdString(),
            "(COM" + std::to_string(kPtyCom) + "-n/a)");

  fs::create_symlink(target, link);
  Ticks(20);
  EXPECT_EQ(Control<QComboBox>("ComboBoxComPort")->currentText().toStdString(), "COM" + std::to_string(kPtyCom));
  EXPECT_EQ(View(), VIEW_CLOSED) << "plugging back does not reconnect";
}

// A window on a zeksim unit behind a pseudo-terminal; the port list keeps
// showing the port, so only the line itself can tell the window what happens.
class PtyWindow : public WindowOnUnit {
 protected:
  static constexpr int kPtyCom = 215;
  void StartOnPty(const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{"--preset", "m328", "--set", "lock=0xFC", "--realistic"};
    args.insert(args.end(), more.begin(), more.end());
    sim = std::make_unique<TZeksimProcess>(home, kPtyCom, args);
    ASSERT_TRUE(sim->Serving());
    presentPorts = {kPtyCom};
    TFormEnvironment e = Environment();
    e.initialPort = kPtyCom;
    Open(e);
    const fs::path firmware = WriteFirmware("261212A_holmet2_v81.hex", 0x6000);
    Control<QLineEdit>("EditFile")->setText(QString::fromStdString(firmware.string()));
    Ticks(1);
  }
  bool ConnectAndReadHeadOnPty() {
    Control<QPushButton>("ButtonConnect")->click();
    return TickUntil([&] { return Text("LabelInfo").rfind("Ignition connected", 0) == 0; }, 3000, 3);
  }
  bool StartUploadOnPty() {
    Control<QPushButton>("ButtonUpload")->click();
    return TickUntil([&] { return Text("LabelInfo") == "Uploading firmware"; }, 6000, 2);
  }
  std::unique_ptr<TZeksimProcess> sim;
};

// The unit restarts under an upload (its supply dips): the upload fails at
// once and says so in red, and the fresh unit's head is read again.
TEST_F(PtyWindow, ARestartDuringAnUploadIsReportedAndTheHeadReadAgain) {
  StartOnPty();
  ASSERT_TRUE(ConnectAndReadHeadOnPty()) << Text("LabelInfo");
  ASSERT_TRUE(StartUploadOnPty()) << Text("LabelInfo");
  kill(sim->Pid(), SIGUSR1);
  std::vector<std::string> said;
  ASSERT_TRUE(TickUntil([&] {
    if (said.empty() || said.back() != Text("LabelInfo")) said.push_back(Text("LabelInfo"));
    return JobCode(form->Channel()) == JOB_NONE && !JobPending(form->Channel());
  }, 200, 50));
  EXPECT_EQ(Text("LabelInfo"), "Unit restarted - UNFINISHED...") << ::testing::PrintToString(said);
  EXPECT_EQ(Background(Control("LabelInfo")), kRed);
  ASSERT_TRUE(TickUntil([&] { return TableState(form->Channel()) == TABLE_VALID; }, 200, 50)) << Text("LabelInfo");
  EXPECT_EQ(form->Channel().UnitRestarts(), 1);
  Ticks(1);
  EXPECT_EQ(Text("LabelVerdict"), "UNFINISHED") << "the same unit, read again";
  EXPECT_EQ(Text("LabelSetInfo"), "UNFINISHED - UPLOAD AGAIN");
}

// What the line lets through and what a unit does on the bench, seen in the
// window on a real terminal: a page taken changed and a NACK made into the
// expected ACK end in a correct upload; a restart of a unit that announces
// every 200 ms ends the upload at once; another unit answering the job's head
// read gets nothing written and its head is shown; and a restart while idle
// shows the new unit's head.
TEST_F(PtyWindow, TheUnitWrittenIsTheUnitCheckedAndEveryRestartIsSeen) {
  struct Case {
    const char* name;
    std::vector<std::string> unit;
    bool upload;  // else the unit restarts while idle
    const char* said;         // the status line during the job
    const char* serialAfter;  // the serial number field afterwards, "" when not judged
  } cases[] = {
      {"a page taken changed", {"--unseen-change", "request:8:6:5"}, true, "HEX succesfully uploaded", ""},
      {"a NACK made into the expected ACK", {"--nack-as-ack", "8:6"}, true, "HEX succesfully uploaded", ""},
      {"a restart of a unit that announces every 200 ms", {"--announce-every", "200", "--restart-at", "8:10"}, true,
       "Unit restarted - UNFINISHED...", ""},
      {"another unit answers the job's head read", {"--swap-at", "1:2", "--swap-set", "serial=3C07050403020119"}, true,
       "Another unit - nothing written...", "250102-030405-0073c"},
      {"a restart while idle into another unit that announces every 200 ms",
       {"--announce-every", "200", "--swap-at", "power", "--swap-set", "serial=3C07050403020119"}, false, "",
       "250102-030405-0073c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.shown.clear();
    StartOnPty(c.unit);
    ASSERT_TRUE(ConnectAndReadHeadOnPty()) << Text("LabelInfo");
    const std::string serialBefore = Text("EditSN");
    if (c.upload) {
      Control<QPushButton>("ButtonUpload")->click();
      std::vector<std::string> said;
      ASSERT_TRUE(TickUntil([&] {
        if (said.empty() || said.back() != Text("LabelInfo")) said.push_back(Text("LabelInfo"));
        return std::find(said.begin(), said.end(), c.said) != said.end() && !JobPending(form->Channel());
      }, 1200, 50)) << ::testing::PrintToString(said);
    } else {
      kill(sim->Pid(), SIGUSR1);
      ASSERT_TRUE(TickUntil([&] {
        return form->Channel().UnitRestarts() == 1 && TableState(form->Channel()) == TABLE_VALID &&
               Text("EditSN") == c.serialAfter;
      }, 400, 10)) << Text("LabelInfo") << " / " << Text("EditSN");
    }
    if (c.serialAfter[0]) {
      ASSERT_TRUE(TickUntil([&] { return TableState(form->Channel()) == TABLE_VALID; }, 200, 50));
      Ticks(2);  // the panel follows the head on the next tick
      EXPECT_NE(Text("EditSN"), serialBefore);
      EXPECT_EQ(Text("EditSN"), c.serialAfter) << "the new unit's head is shown";
    }
    form.reset();
    sim.reset();
  }
}

// The adapter is pulled during an upload and, after the operator connected
// to a fresh unit on the same COM number, while idle. The hang-up is seen at
// once (within a few seconds of ticks even on a loaded machine, where a job
// waiting out its reads would take minutes), the job fails with its step's
// text, the worker stops without "Deathlock", and Connect works again.
TEST_F(PtyWindow, APulledAdapterIsSeenAtOnceAndTheWindowConnectsAgain) {
  StartOnPty();
  ASSERT_TRUE(ConnectAndReadHeadOnPty()) << Text("LabelInfo");
  ASSERT_TRUE(StartUploadOnPty()) << Text("LabelInfo");
  sim->Stop();
  ASSERT_TRUE(TickUntil([&] { return View() == VIEW_CLOSED; }, 60, 50)) << Text("LabelInfo");
  EXPECT_EQ(Text("LabelInfo"), "COM port dismounted");
  EXPECT_EQ(Text("LabelInfo1"), "Uploading - comunication failed, UNFINISHED...");
  EXPECT_EQ(Text("ButtonConnect"), "Connect");
  EXPECT_TRUE(Control("ButtonUpload")->isEnabled());
  EXPECT_EQ(Text("LabelVerdict"), "UNFINISHED");
  EXPECT_EQ(Text("EditHWKey"), "0x0085 - holmet2") << "the failed unit stays in view";

  sim = std::make_unique<TZeksimProcess>(home, kPtyCom, std::vector<std::string>{"--preset", "m328"});
  ASSERT_TRUE(sim->Serving());
  ASSERT_TRUE(ConnectAndReadHeadOnPty()) << Text("LabelInfo");

  sim->Stop();
  ASSERT_TRUE(TickUntil([&] { return View() == VIEW_CLOSED; }, 60, 50)) << Text("LabelInfo");
  EXPECT_EQ(Text("LabelInfo"), "COM port dismounted");
  EXPECT_EQ(Text("ButtonConnect"), "Connect");
}

// The adapter pulled under an upload: as soon as it runs, in the middle of
// the pages, and in the middle of the pages of a unit whose supply dipped
// under the upload before. The job's failure stays under the status line,
// the record keeps it as the upload's message, and the unit it may have left
// half written is told to be uploaded again.
TEST_F(PtyWindow, APulledAdapterLeavesTheFailureInTheRecordAndTheUnitUnfinished) {
  constexpr char kInThePages[] = "Uploading - comunication failed, UNFINISHED...";
  // Before the pages the pull meets the link's check or the job's own head
  // read, whichever the line reached first: either failure is the job's.
  constexpr char kBeforeThePages[] = "Connection lost - the unit stopped answering...";
  constexpr char kInTheHeadRead[] = "Read Head - comunication failed...";
  struct Case {
    const char* name;
    bool restartedBefore;
    bool inThePages;  // else as soon as the upload runs
    const char* failure;
    const char* verdict;
    const char* unit;  // what the head panel says of the unit's firmware
  } cases[] = {
      {"as soon as the upload runs", false, false, kBeforeThePages, "FAIL", "---CORRECT---"},
      {"in the middle of the pages", false, true, kInThePages, "UNFINISHED", "UNFINISHED - UPLOAD AGAIN"},
      {"as soon as the upload runs after a restart under the upload before", true, false, kBeforeThePages, "FAIL",
       "UNFINISHED - UPLOAD AGAIN"},
      {"in the middle of the pages after a restart under the upload before", true, true, kInThePages, "UNFINISHED",
       "UNFINISHED - UPLOAD AGAIN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartOnPty();
    ASSERT_TRUE(ConnectAndReadHeadOnPty()) << Text("LabelInfo");
    if (c.restartedBefore) {
      ASSERT_TRUE(StartUploadOnPty()) << Text("LabelInfo");
      kill(sim->Pid(), SIGUSR1);
      ASSERT_TRUE(TickUntil([&] { return !JobPending(form->Channel()) && TableState(form->Channel()) == TABLE_VALID; },
                            400, 50)) << Text("LabelInfo");
      Ticks(2);
    }
    if (c.inThePages) {
      ASSERT_TRUE(StartUploadOnPty()) << Text("LabelInfo");
    } else {
      Control<QPushButton>("ButtonUpload")->click();
      ASSERT_TRUE(TickUntil([&] { return JobPending(form->Channel()) && JobCode(form->Channel()) == JOB_UPLOAD; },
                            100, 1));
    }
    sim->Stop();
    ASSERT_TRUE(TickUntil([&] { return View() == VIEW_CLOSED; }, 60, 50)) << Text("LabelInfo");
    Ticks(2);
    EXPECT_EQ(Text("LabelInfo"), "COM port dismounted");
    const std::string failure = Text("LabelInfo1");
    if (c.inThePages)
      EXPECT_EQ(failure, c.failure) << "the job's failure under the status line";
    else
      EXPECT_TRUE(failure == c.failure || failure == kInTheHeadRead) << "the job's failure under the status line: "
                                                                      << failure;
    EXPECT_NE(Text("LabelRecord").find(" UTC: " + failure), std::string::npos) << Text("LabelRecord");
    EXPECT_EQ(Text("LabelVerdict"), c.verdict);
    EXPECT_EQ(Text("LabelSetInfo"), c.unit);
    form.reset();
    sim.reset();
    fs::remove(home / "record.sqlite");
  }
}

// The port leaves the system's list while a job runs on it: the job cannot
// go on, so the window closes the port without asking whether to break the
// job off (a question nobody could answer in time, and that held the window).
TEST_F(PortList, APortThatVanishesDuringAJobIsClosedWithoutAQuestion) {
  StartUnit("m328", LockUnit);
  Open(UnitEnvironment());
  const fs::path firmware = WriteFirmware("261212A_holmet2_v81.hex", 0x6000);
  Control<QLineEdit>("EditFile")->setText(QString::fromStdString(firmware.string()));
  ASSERT_TRUE(ConnectAndReadHead());
  Control<QPushButton>("ButtonUpload")->click();
  ASSERT_TRUE(TickUntil([&] { return JobPending(form->Channel()) && JobCode(form->Channel()) == JOB_UPLOAD; }, 3000, 1));
  presentPorts.clear();
  ASSERT_TRUE(TickUntil([&] { return View() == VIEW_CLOSED; }, 40, 1));
  EXPECT_TRUE(boxes.shown.empty()) << boxes.shown[0].text;
  EXPECT_EQ(Text("LabelInfo"), "COM port dismounted");
  // The upload's row ends with the port, not when the next job begins.
  Ticks(1);
  EXPECT_NE(Text("LabelRecord").find(" UTC: COM port dismounted"), std::string::npos) << Text("LabelRecord");
  presentPorts = {kCom};
  ASSERT_TRUE(ConnectAndReadHead());
  EXPECT_NE(Text("LabelRecord").find(" UTC: COM port dismounted"), std::string::npos) << Text("LabelRecord");
}

}  // namespace
