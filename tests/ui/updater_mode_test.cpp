// End to end through the window: a window started with /UPLOADER_CREATE
// builds an updater from the demonstration firmware; that file, decided at
// start-up as a fresh program would, comes up in the updater layout and
// programs a locked unit when the one big button is pressed, and repeats an
// upload that failed until it succeeds. Own test program: the start-up
// decision is program-wide and would turn every other window test into an
// updater.

#include <sys/stat.h>

#include "archive/core_context.h"
#include "device/start_modes.h"
#include "tests/support/run_command.h"
#include "window_unit_fixture.h"

namespace {

class SpecialMode : public WindowOnUnit {
 protected:
  // A copy of the window program named with a version mark, as the updater
  // builder needs; its path.
  fs::path CopyOfTheWindowProgram() {
    const fs::path program = home / "261212a_rizavazi";
    fs::copy_file(RIZAVAZI_GUI_PATH, program);
    return program;
  }
  // A firmware an updater can be built from; its path.
  fs::path SmallFirmware() {
    const fs::path firmware = home / "261212a_holmet2_v81.hex";
    WriteFile(firmware, ":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n");
    return firmware;
  }

  // Closes the window and takes the unit away, so that the next case starts
  // both afresh on a new line.
  // The operator's only action in a special mode: the big button connects,
  // then the ignition is switched off and on. As in ConnectAndReadHead, a
  // unit thread woken late on a loaded machine can miss its announce window;
  // the ignition is then switched again.
  bool ConnectWithTheOneButton() {
    Control<QPushButton>("ButtonUpload")->click();
    EXPECT_EQ(Text("ButtonUpload"), "Disconnect");
    for (int attempt = 0; attempt < 3; ++attempt) {
      unit->PowerCycle();
      if (TickUntil([&] { return View() == VIEW_CONNECTED; }, 1000, 3)) return true;
    }
    return false;
  }

  void NextUnit() {
    form.reset();
    unit->Stop();
    unit.reset();
    ports->UnregisterPort(kCom);
    line = std::make_shared<CVirtualLine>();
  }
};

#ifdef RIZAVAZI_DEMO_HEX

constexpr char kMark[] = "261212a";
constexpr char kFirmwareName[] = "261212a_holmet2_v81.hex";

class UpdaterMode : public SpecialMode {
 protected:
  // The window of a normal program named with a version mark builds the
  // updater beside the chosen HEX file and closes; the updater's path.
  fs::path BuildUpdaterThroughTheWindow() {
    const fs::path program = CopyOfTheWindowProgram();
    fs::copy_file(RIZAVAZI_DEMO_HEX, home / kFirmwareName);
    TFormEnvironment e = Environment();
    e.executablePath = program.string();
    e.core->start.buildMark = kMark;
    e.parameters = {"/UPLOADER_CREATE", QString::fromStdString((home / kFirmwareName).string())};
    Open(std::move(e));
    form->Timer1Timer();
    EXPECT_TRUE(form->isHidden()) << "the window closes once the updater is built";
    form.reset();
    return home / "261212a_holmet2_v81_uploader.exe";
  }

  // The updater as its own start would bring it up, on the unit's port.
  void StartTheUpdater(const fs::path& updater) {
    TFormEnvironment e = UnitEnvironment();
    const TStartupDecision d = StartFromOwnFile(*e.core, updater.c_str());
    ASSERT_EQ(d.outcome, STARTUP_RUN);
    ASSERT_EQ(d.startMode, START_UPDATER);
    EXPECT_STREQ(d.includedHexName, kFirmwareName);
    EXPECT_STREQ(d.buildMark, kMark);
    e.executablePath = updater.string();
    Open(std::move(e));
    form->RefreshPanel();
  }

};

TEST_F(UpdaterMode, BuiltByTheWindowItProgramsEveryUnitWithTheOneButtonAndRepeatsAFailedUpload) {
  const fs::path updater = BuildUpdaterThroughTheWindow();
  ASSERT_TRUE(fs::exists(updater));
  EXPECT_NE(fs::status(updater).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_GT(fs::file_size(updater), fs::file_size(RIZAVAZI_GUI_PATH)) << "a copy of the window program with an archive";

  THexFile demo(0x8000);
  ASSERT_EQ(demo.LoadHex(RIZAVAZI_DEMO_HEX), 0) << demo.errorText;
  const uint32_t demoEnd = [&] {
    uint32_t end = 0;
    for (uint32_t a = 0; a < demo.size; ++a)
      if (demo.data[a] != 0xFF) end = a + 1;
    return end;
  }();
  ASSERT_GT(demoEnd, 0x200u);

  // A unit whose cable is pulled after two page writes fails its upload; the
  // cable goes back once the failure is on the screen, and the updater
  // uploads again by itself.
  const struct {
    const char* what;
    int64_t silentAfterPages;
  } units[] = {{"a sound unit", -1}, {"a unit that fails once", 2}};
  for (const auto& u : units) {
    SCOPED_TRACE(u.what);
    StartUnit("m328", [&](CUnitEngine& e) {
      LockUnit(e);
      e.Faults().silentAfterPages = u.silentAfterPages;
    });
    StartTheUpdater(updater);

    EXPECT_EQ(form->windowTitle().toStdString(),
              "Rarivaze RIZAVAZI 2.2      /build:261212a/      (included: 261212a_holmet2_v81.hex)");
    EXPECT_EQ(form->size(), QSize(800, 260));
    for (const char* hidden : {"ButtonConnect", "EditFile", "ButtonSetFile", "ButtonAuto", "GroupHW", "GroupSet",
                               "CheckBoxAutoDisconnect"})
      EXPECT_TRUE(Control(hidden)->isHidden()) << hidden;
    auto* button = Control<QPushButton>("ButtonUpload");
    EXPECT_FALSE(button->isHidden());
    EXPECT_EQ(button->geometry(), QRect(170, 13, 600, 25));
    EXPECT_EQ(Text("ButtonUpload"), "Upload");

    ASSERT_TRUE(ConnectWithTheOneButton());
    std::vector<std::string> failures;
    int uploadsPosted = 0;
    bool uploading = false;
    // Ticks at the window's own 50 ms: the repeat is posted while the worker
    // may still be in a read wait after the pulled cable, and the window gives
    // a posted job 20 ticks to reach its head read.
    ASSERT_TRUE(TickUntil([&] {
      const bool running = JobPending(form->Channel()) && JobCode(form->Channel()) == JOB_UPLOAD;
      if (running && !uploading) ++uploadsPosted;
      uploading = running;
      if (Background(Control("LabelInfo")) == kRed && (failures.empty() || failures.back() != Text("LabelInfo"))) {
        failures.push_back(Text("LabelInfo"));
        unit->With([](CUnitEngine& e) { e.Faults().silentAfterPages = -1; });
      }
      return View() == VIEW_CLOSED;
    }, 600, 50)) << Text("LabelInfo");

    EXPECT_EQ(Text("LabelInfo"), "HEX succesfully uploaded");
    EXPECT_EQ(Text("ButtonUpload"), "Upload") << "disconnected after success";
    if (u.silentAfterPages < 0) {
      EXPECT_TRUE(failures.empty()) << failures.front();
      EXPECT_EQ(uploadsPosted, 1);
    } else {
      EXPECT_EQ(failures, std::vector<std::string>{"Uploading - comunication failed, UNFINISHED..."});
      EXPECT_EQ(uploadsPosted, 2) << "the failed upload is repeated without the operator";
    }
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front().text;
    const std::vector<uint8_t> flash = Flash(0, static_cast<int>(demoEnd));
    for (uint32_t a = 0; a < demoEnd; ++a)
      ASSERT_EQ(flash[a], demo.data[a]) << "the demonstration firmware, byte for byte; first difference at " << a;

    NextUnit();
  }
}

#endif

// The fuse tester's verdict on each unit the Test button connects: it looks at
// the lock and at the JTAG and BOD fuses only, and uploads nothing.
TEST_F(SpecialMode, FuseTesterJudgesEachUnitByLockAndJtagOrBodFuses) {
  const struct {
    const char* what;
    bool locked;
    int fuse;  // index into the unit's fuse bytes (low, lock, extended, high), -1 none
    uint8_t value;
    const char* verdict;
    QColor colour;
  } cases[] = {
      {"locked, fuses as produced", true, -1, 0, "Ignition connected - OK", kLime},
      {"unlocked", false, -1, 0, "Ignition connected - NOT LOCKED", kYellow},
      {"BOD level off", true, 2, 0xFD, "Ignition connected - Fuse JTAG or BOD error", kRed},
      {"unlocked and BOD level off", false, 2, 0xFD, "Ignition connected - Fuse JTAG or BOD error", kRed},
      // A wrong clock fuse is a fuse error to the service tool, not to the tester.
      {"clock fuse changed", true, 0, 0xE2, "Ignition connected - OK", kLime},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StartUnit("m328", [&](CUnitEngine& e) {
      if (c.locked) LockUnit(e);
      if (c.fuse >= 0) e.Image().fuses[c.fuse] = c.value;
    });
    TFormEnvironment e = UnitEnvironment();
    e.core->start.mode = START_FUSE_TESTER;
    e.core->start.buildMark = "261212a";
    Open(std::move(e));
    form->RefreshPanel();
    auto* button = Control<QPushButton>("ButtonUpload");
    EXPECT_EQ(Text("ButtonUpload"), "Test");
    EXPECT_EQ(Text("Label3"), "3)Press Test button");

    ASSERT_TRUE(ConnectWithTheOneButton());
    ASSERT_TRUE(TickUntil([&] { return Text("LabelInfo").rfind("Ignition connected", 0) == 0; }, 3000, 1))
        << Text("LabelInfo");
    Ticks(20);
    EXPECT_EQ(Text("LabelInfo"), c.verdict);
    EXPECT_EQ(Background(Control("LabelInfo")), c.colour);
    EXPECT_EQ(form->UploadRequest(), TRequest::kNone) << "the tester uploads nothing";
    EXPECT_EQ(unit->With([](CUnitEngine& u) { return u.Stats().pagesWritten; }), 0u);
    EXPECT_TRUE(boxes.shown.empty());

    button->click();
    EXPECT_EQ(View(), VIEW_CLOSED);
    EXPECT_EQ(Text("ButtonUpload"), "Test");
    NextUnit();
  }
}

// /UPLOADER_CREATE from a script: without a display, or on the offscreen
// platform, nobody can close a box, so the builder's messages go to stderr
// and the exit status says whether the updater was built. The program is a
// copy of the window named with a version mark, as the builder needs.
TEST_F(SpecialMode, UploaderCreateInAScriptEndsWithItsOutcome) {
  const fs::path program = CopyOfTheWindowProgram();
  const fs::path good = SmallFirmware();
  fs::create_directories(home / "broken");
  const fs::path broken = home / "broken" / "261212a_holmet2_v81.hex";
  WriteFile(broken, ":1000000000010203\n");
  struct Case {
    const char* platform;
    const fs::path* hex;
    int status;
    const char* said;
  };
  const Case cases[] = {
      {"-u QT_QPA_PLATFORM", &broken, 1, "rizavazi: Error: HEX load error"},
      {"QT_QPA_PLATFORM=offscreen", &broken, 1, "rizavazi: Error: HEX load error"},
      {"-u QT_QPA_PLATFORM", &good, 0, ""},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.platform) + " " + c.hex->string();
    const fs::path updater = c.hex->parent_path() / "261212a_holmet2_v81_uploader.exe";
    fs::remove(updater);
    // The time limit only keeps a hanging program from holding the suite.
    const TRun run = RunShell("timeout 60 env -u DISPLAY -u WAYLAND_DISPLAY " + std::string(c.platform) + " '" +
                              program.string() + "' /UPLOADER_CREATE '" + c.hex->string() + "' 2>&1");
    EXPECT_EQ(run.status, c.status) << what << "\n" << run.out;
    if (*c.said) { EXPECT_NE(run.out.find(c.said), std::string::npos) << what << "\n" << run.out; }
    EXPECT_EQ(fs::exists(updater), c.status == 0) << what;
  }
}

// Started from a shell without a desktop login (no XDG_RUNTIME_DIR), the
// window program says nothing of it (the doctor does, with the fix); a
// communication log that cannot be written (here a directory of its name) is
// said once, and the run goes on.
TEST_F(SpecialMode, TheWindowProgramStartsCleanlyAndSaysOnceThatItsLogCannotBeWritten) {
  const fs::path program = CopyOfTheWindowProgram();
  const fs::path good = SmallFirmware();
  fs::create_directories(home / "log.log");
  const TRun run = RunShell("cd '" + home.string() +
                            "' && timeout 60 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_RUNTIME_DIR "
                            "RIZAVAZI_LOG=1 '" + program.string() + "' /UPLOADER_CREATE '" + good.string() + "' 2>&1");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "rizavazi: RIZAVAZI_LOG=1: the communication log log.log cannot be written in " + home.string() +
                         " (Is a directory)\n");
  EXPECT_TRUE(fs::exists(home / "261212a_holmet2_v81_uploader.exe"));
}

#ifndef RIZAVAZI_DEMO_HEX

TEST(UpdaterMode, NeedsTheDemonstrationFirmware) {
  GTEST_SKIP() << "the demonstration firmware was not built (no AVR cross compiler)";
}

#endif

}  // namespace
