// AUTO mode on the real window against a simulated holmet2 unit (key 0x0085,
// customer 0, firmware 240312A), tick by tick: the newest suitable file of the
// unit's directory with the candidates warning, a missing share, the
// automatic upload of a later file, and the mode's look.

#include <QCheckBox>
#include <QSettings>

#include "ui/auto_directories.h"
#include "window_unit_fixture.h"

namespace {

// Several tests tick until the file field stops showing this text, so whatever replaces it is the
// result of the search.
const char kDetecting[] = "...automatic detection of actual version...";

// Share, ConfigureDirectory and Firmware lay out the unit's directory before StartUnit and Open,
// so the files are there when the window searches after reading the head.
class AutoMode : public WindowOnUnit {
 protected:
  // The test features (and with them the AUTO button) come with the station file.
  void StationFile() { WriteFile(home / "test_tavrel.txt", "PC7\n"); }

  // create_directories also succeeds when the directory already exists, so the same share can be
  // asked for twice.
  fs::path Share(const std::string& name) {
    const fs::path dir = home / "share" / name;
    fs::create_directories(dir);
    return dir;
  }
  // The file is opened for appending, so each call adds another [AUTO] header with one key. The
  // directory is written with a trailing slash.
  void ConfigureDirectory(const std::string& key, const fs::path& dir) {
    std::ofstream(home / "auto_dirs.ini", std::ios::app) << "[AUTO]\n" << key << "=" << dir.string() << "/\n";
  }
  // A firmware of 4 KiB in `dir`.
  fs::path Firmware(const fs::path& dir, const std::string& name) {
    // WriteFirmware writes the file elsewhere. Renaming it into `dir` puts only this name before
    // the search, with its mark, unit and version parts.
    const fs::path written = WriteFirmware(name, 0x1000);
    fs::rename(written, dir / name);
    return dir / name;
  }
  void ClickAuto() { Control<QPushButton>("ButtonAuto")->click(); }
  std::string FileField() { return Text("EditFile"); }
  int UploadsPosted() { return uploadsPosted; }
  // Ticks like TickUntil and counts the upload jobs the window posts.
  bool TickCountingUploads(const std::function<bool()>& done, int maxTicks) {
    // Holds whether the previous tick saw an upload pending. Only a rising edge counts, so one job
    // lasting many ticks counts once: pending false, true, true, false, true counts 2.
    bool running = false;
    return TickUntil([&] {
      // The count is updated before done() is checked, so the tick that ends the wait is counted
      // too.
      const bool upload = JobPending(form->Channel()) && JobCode(form->Channel()) == JOB_UPLOAD;
      if (upload && !running) ++uploadsPosted;
      running = upload;
      return done();
    }, maxTicks, 2);
  }
  // Starts at zero in each test, since gtest makes a new fixture for every test.
  int uploadsPosted = 0;
};

// Only [AUTO] entries count, and lookup ignores letter case ("0x408A" finds "0x408a"). Surrounding
// quotes are dropped while commas are kept, quoted or not. A missing file gives an empty string
// for every key.
TEST_F(AutoMode, SiteDirectoriesAreReadFromTheAutoSection) {
  WriteFile(home / "auto_dirs.ini",
            "[BOOTLOADER]\n0x0048=/elsewhere/\n"
            "[AUTO]\n0x0085=/srv/firmware/holmet2/\n0x408a=\"/srv/fw/solt, 2010/\"\n0x1080.2=/srv/fw/qelx4,c2/\n");
  const TAutoDirectorySetting configured = AutoDirectorySettings(AutoDirectoriesFile());
  EXPECT_EQ(configured("0x0085"), "/srv/firmware/holmet2/");
  EXPECT_EQ(configured("0x408A"), "/srv/fw/solt, 2010/") << "letter case aside; a quoted value as it stands";
  EXPECT_EQ(configured("0x1080.2"), "/srv/fw/qelx4,c2/") << "an unquoted comma is kept";
  EXPECT_EQ(configured("0x0048"), "") << "only the AUTO section counts";
  EXPECT_EQ(AutoDirectorySettings(home / "missing.ini")("0x0085"), "");
}

// Of five files, the warning lists three: the _C file and the race file are left out. Of those
// three, the newest leading mark wins: 250315B over 250101A over 241231C.
TEST_F(AutoMode, ThreeSuitableFilesTheNewestIsChosenAndTheCandidatesAreShown) {
  StationFile();
  const fs::path dir = Share("holmet2");
  ConfigureDirectory("0x0085", dir);
  const fs::path older = Firmware(dir, "250101A_holmet2_v81.hex");
  const fs::path newest = Firmware(dir, "250315B_holmet2_v91.hex");
  Firmware(dir, "241231C_holmet2_v81.hex");
  Firmware(dir, "260101A_holmet2_v81_C.hex");  // customer C: not for this unit
  Firmware(dir, "260102A_holmet2_race_v81.hex");
  StartUnit("m328");
  Open(UnitEnvironment());
  // The operator's own file, set before AUTO. When AUTO ends, firmwarePath becomes the file found,
  // not this one.
  Control<QLineEdit>("EditFile")->setText(QString::fromStdString(older.string()));

  auto* field = Control<QLineEdit>("EditFile");
  ASSERT_FALSE(Control("ButtonAuto")->isHidden()) << "the station file switches the test features on";
  ClickAuto();
  EXPECT_EQ(form->Settings().autoMode, TAutoMode::kOn);
  EXPECT_EQ(Background(field), kAqua);
  EXPECT_TRUE(field->isReadOnly());
  EXPECT_FALSE(Control("ButtonSetFile")->isEnabled());
  EXPECT_EQ(Control("ButtonAuto")->font().pixelSize(), 20) << "font size 15";
  EXPECT_EQ(FileField(), kDetecting);

  // The search waits for the unit's head, so the field keeps showing kDetecting until then.
  ASSERT_TRUE(ConnectAndReadHead());
  ASSERT_TRUE(TickUntil([&] { return FileField() != kDetecting; }, 200));
  EXPECT_EQ(FileField(), newest.string());
  EXPECT_EQ(form->AutoFound(), newest.string());
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text,
            "There is more valid HEX files in directory !\n"
            "\n              250315B\n              250101A\n              241231C"
            "\n\nVerify correct version manually !");
  EXPECT_EQ(boxes.shown[0].caption, "Warning");
  EXPECT_EQ(boxes.shown[0].style, TBoxStyle::WarningOk);

  // Later than the unit's firmware, but automatic uploads are not allowed.
  Ticks(20);
  // Automatic upload is off because the checkbox was never clicked, so the later file only fills
  // the field.
  EXPECT_EQ(form->UploadRequest(), TRequest::kNone);
  EXPECT_FALSE(JobPending(form->Channel()));
  EXPECT_EQ(boxes.shown.size(), 1u) << "one search per connected unit";

  // Leaving AUTO hands the file found over to the operator's choice.
  ClickAuto();
  EXPECT_EQ(form->Settings().autoMode, TAutoMode::kOff);
  EXPECT_EQ(form->Settings().firmwarePath, newest.string());
  EXPECT_EQ(FileField(), newest.string());
  EXPECT_EQ(Background(field), kWhite);
  EXPECT_FALSE(field->isReadOnly());
  EXPECT_TRUE(Control("ButtonSetFile")->isEnabled());
  EXPECT_EQ(Control("ButtonAuto")->font().pixelSize(), 11) << "font size 8";
  EXPECT_EQ(form->AutoFound(), "");
}

// With no [AUTO] entry the window searches home/firmware/<key>/. Once it has been found
// unreachable, the flag stays set, so a later unit gets the same message even though the directory
// now exists.
TEST_F(AutoMode, AMissingDirectoryIsReportedUntilTheProgramRestarts) {
  StationFile();
  StartUnit("m328");
  Open(UnitEnvironment());
  ClickAuto();
  // No site setting: the default directory in the configuration directory.
  const std::string dir = (home / "firmware" / "0x0085").string() + "/";
  const std::string unreachable =
      "...Directory " + dir + " not accesible, autodetection failed, reconnect network and restart application...";
  ASSERT_TRUE(ConnectAndReadHead());
  ASSERT_TRUE(TickUntil([&] { return FileField() != kDetecting; }, 200));
  EXPECT_EQ(FileField(), unreachable);
  EXPECT_TRUE(form->ShareUnreachable());
  EXPECT_EQ(form->AutoFound(), "");
  EXPECT_TRUE(boxes.shown.empty());

  // The directory comes back; the next unit is still told to restart.
  fs::create_directories(home / "firmware" / "0x0085");
  Firmware(home / "firmware" / "0x0085", "250101A_holmet2_v81.hex");
  // Connecting again restarts detection, as kDetecting shows after one tick. PowerCycle then gives
  // a fresh head to read.
  Control<QPushButton>("ButtonConnect")->click();
  Ticks(1);
  EXPECT_EQ(FileField(), kDetecting);
  unit->PowerCycle();  // the next unit
  ASSERT_TRUE(ConnectAndReadHead());
  ASSERT_TRUE(TickUntil([&] { return FileField() != kDetecting; }, 200));
  EXPECT_EQ(FileField(), unreachable);
  EXPECT_EQ(form->UploadRequest(), TRequest::kNone);
}

// The file's mark 261212A is later than the unit's 240312A, and the checkbox allows automatic
// upload, so the window posts the job itself.
TEST_F(AutoMode, AnOlderUnitFirmwareIsUploadedByItselfOnce) {
  StationFile();
  const fs::path dir = Share("holmet2");
  ConfigureDirectory("0x0085", dir);
  const fs::path later = Firmware(dir, "261212A_holmet2_v81.hex");
  StartUnit("m328", LockUnit);
  Open(UnitEnvironment());
  Control<QCheckBox>("CheckBoxAutoUpload")->click();
  ClickAuto();
  ASSERT_TRUE(ConnectAndReadHead());
  ASSERT_TRUE(TickCountingUploads([&] { return Text("LabelInfo") == "HEX succesfully uploaded"; }, 6000));
  EXPECT_TRUE(boxes.shown.empty()) << "a later file on a locked unit passes the checks without a question";
  // The unit's flash is compared with the same file loaded here, over the 0x1000 bytes that
  // Firmware writes.
  THexFile expected(0x1000);
  ASSERT_EQ(expected.LoadHex(later), 0);
  const std::vector<uint8_t> flash = Flash(0, 0x1000);
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), expected.data.get()));

  // The unit now runs the file's mark: it is not uploaded again.
  ASSERT_TRUE(TickCountingUploads([&] { return Text("EditVerHex") == "261212A_"; }, 2000));
  // The waits end once the version field shows the new mark and no job is pending. After 40 more
  // ticks the count is still 1, since the unit's mark now equals the file's.
  ASSERT_TRUE(TickCountingUploads([&] { return !JobPending(form->Channel()); }, 2000));
  TickCountingUploads([] { return false; }, 40);
  EXPECT_EQ(UploadsPosted(), 1);
  EXPECT_EQ(FileField(), later.string());
  EXPECT_EQ(form->UploadRequest(), TRequest::kNone);
}

// The file's mark 240101A is earlier than the unit's 240312A, so it is shown but never posted. The
// flash is compared whole against the copy taken before Open.
TEST_F(AutoMode, ANewerUnitFirmwareIsShownButNotUploaded) {
  StationFile();
  const fs::path dir = Share("holmet2");
  ConfigureDirectory("0x0085", dir);
  const fs::path earlier = Firmware(dir, "240101A_holmet2_v81.hex");
  StartUnit("m328", LockUnit);
  const std::vector<uint8_t> before = unit->With([](CUnitEngine& e) { return e.Image().flash; });
  Open(UnitEnvironment());
  Control<QCheckBox>("CheckBoxAutoUpload")->click();
  ClickAuto();
  ASSERT_TRUE(ConnectAndReadHead());
  ASSERT_TRUE(TickCountingUploads([&] { return FileField() == earlier.string(); }, 200));
  TickCountingUploads([] { return false; }, 40);
  EXPECT_EQ(UploadsPosted(), 0);
  EXPECT_EQ(form->UploadRequest(), TRequest::kNone);
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(unit->With([](CUnitEngine& e) { return e.Image().flash; }), before);
}

// The file's mark is later, so a job is posted, but the job fails. After 60 more ticks there is
// still one upload and one box: a failed file is not retried for the same unit.
TEST_F(AutoMode, AFailedAutomaticUploadIsReportedOnceAndNotRepeated) {
  StationFile();
  const fs::path dir = Share("holmet2");
  ConfigureDirectory("0x0085", dir);
  WriteFile(dir / "261212A_holmet2_v81.hex", ":10000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00\n:0200000ZZZ\n");
  StartUnit("m328", LockUnit);
  Open(UnitEnvironment());
  Control<QCheckBox>("CheckBoxAutoUpload")->click();
  ClickAuto();
  ASSERT_TRUE(ConnectAndReadHead());
  ASSERT_TRUE(TickCountingUploads([&] { return !boxes.shown.empty(); }, 2000));
  EXPECT_EQ(boxes.shown[0].caption, "Error");
  TickCountingUploads([] { return false; }, 60);
  EXPECT_EQ(UploadsPosted(), 1);
  EXPECT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(FileField(), (dir / "261212A_holmet2_v81.hex").string()) << "the field keeps the file through the job";
}

// The boot head is rewritten with a key of 0x0011. No directory is searched for it; the field
// gives the database message instead.
TEST_F(AutoMode, AKeyOutsideTheDatabaseIsSaidSo) {
  StationFile();
  StartUnit("m328", [](CUnitEngine& e) {
    e.Image().id.hwKey = 0x0011;
    e.Image().WriteBootHead();
  });
  Open(UnitEnvironment());
  ClickAuto();
  ASSERT_TRUE(ConnectAndReadHead());
  ASSERT_TRUE(TickUntil([&] { return FileField() != kDetecting; }, 200));
  EXPECT_EQ(FileField(), "...ignition not in automatic database...");
  EXPECT_EQ(form->AutoFound(), "");
}

// `stored` writes the settings file directly after form.reset() has closed the window, so the next
// Open reads these values.
TEST_F(AutoMode, TheStoredModeIsAppliedAtStartOnlyWithTheTestFeatures) {
  Open();
  const std::string ini = form->SettingsPath();
  form.reset();
  auto stored = [&](int mode) {
    QSettings s(QString::fromStdString(ini), QSettings::IniFormat);
    s.setValue("BOOTLOADER/Auto", mode);
    s.setValue("BOOTLOADER/Dir", "/fw/240101A_holmet2_v81.hex");
  };

  // Without the station file the stored mode is ignored and the stored path is shown as an
  // ordinary choice.
  stored(2);  // AUTO on, not connected at close
  Open();
  auto* field = Control<QLineEdit>("EditFile");
  EXPECT_EQ(form->Settings().autoMode, TAutoMode::kOff) << "no station file: no AUTO mode";
  EXPECT_EQ(Background(field), kWhite);
  EXPECT_FALSE(field->isReadOnly());
  EXPECT_TRUE(Control("ButtonSetFile")->isEnabled());
  EXPECT_EQ(Text("EditFile"), "/fw/240101A_holmet2_v81.hex");
  form.reset();

  StationFile();
  stored(2);
  Open();
  field = Control<QLineEdit>("EditFile");
  // With the station file, mode 2 opens as kOnClosed. The stored Dir stays in firmwarePath but is
  // not shown.
  EXPECT_EQ(form->Settings().autoMode, TAutoMode::kOnClosed);
  EXPECT_EQ(Background(field), kAqua);
  EXPECT_TRUE(field->isReadOnly());
  EXPECT_FALSE(Control("ButtonSetFile")->isEnabled());
  // One tick is enough for the field to switch to kDetecting, even with no unit connected.
  Ticks(1);
  EXPECT_EQ(Text("EditFile"), kDetecting);
  EXPECT_EQ(form->Settings().firmwarePath, "/fw/240101A_holmet2_v81.hex")
      << "the operator's file waits for AUTO to end";
}

}  // namespace
