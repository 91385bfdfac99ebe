// The start-up decision: which archive contents make an updater, a fuse tester,
// a normal program or a corrupted one, and what the names become.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/core_context.h"
#include "image/hex_file.h"
#include "tests/archive/archive_test_util.h"
#include "tests/archive/hex_text.h"

namespace {

// "dir:NAME" is a directory; "dir:NAME/a/b" one holding the files a and b.
void Fill(CQaven& archive, const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    if (entry.rfind("dir:", 0) != 0) {
      ASSERT_EQ(archive.AddEmptyFile("", entry.c_str()), 0) << entry;
      continue;
    }
    std::string rest = entry.substr(4);
    size_t slash = rest.find('/');
    QAVEN_FILE directory;
    directory.SetName(rest.substr(0, slash).c_str());
    directory.flags = kQavenDirectoryFlag;
    ASSERT_TRUE(AppendQavenChild(archive.Root(), std::move(directory)));
    while (slash != std::string::npos) {
      size_t next = rest.find('/', slash + 1);
      std::string file = rest.substr(slash + 1, next == std::string::npos ? std::string::npos : next - slash - 1);
      ASSERT_EQ(archive.AddEmptyFile(rest.substr(0, rest.find('/')).c_str(), file.c_str()), 0);
      slash = next;
    }
  }
}

TEST(StartupDecision, RulesForTheArchiveContents) {
  struct Case {
    const char* what;
    std::vector<std::string> entries;
    const char* executable;
    int outcome, mode;
    const char* hexName;
    const char* mark;
  } cases[] = {
      {"updater as the builder makes it", {"200114b_name_HW1.hex", "200115a_ZEK.exe"}, "/x/tool", STARTUP_RUN,
       START_UPDATER, "200114b_name_HW1.hex", "200115a"},
      {"S-record firmware and @ letter", {"200114@_name.mot", "200115@_ZEK.exe"}, "/x/tool", STARTUP_RUN,
       START_UPDATER, "200114@_name.mot", "200115@"},
      {"six digits and _ without a letter", {"200114_name.hex", "200115a_ZEK.exe"}, "/x/tool", STARTUP_RUN,
       START_UPDATER, "200114_name.hex", "200115a"},
      {"upper-case letter in the HEX name", {"200114B_name.hex", "200115a_ZEK.exe"}, "/x/tool", STARTUP_CORRUPTED,
       START_NORMAL, "", "200115a"},
      {"letter without _", {"200114bname.hex", "200115a_ZEK.exe"}, "/x/tool", STARTUP_CORRUPTED, START_NORMAL, "",
       "200115a"},
      {"five digits", {"20011b_name.hex", "200115a_ZEK.exe"}, "/x/tool", STARTUP_CORRUPTED, START_NORMAL, "",
       "200115a"},
      {"marker with a digit in place of the letter", {"200114b_name.hex", "2001159_ZEK.exe"}, "/x/tool",
       STARTUP_CORRUPTED, START_NORMAL, "200114b_name.hex", ""},
      {"a later rejected HEX entry empties the accepted one", {"200114b_a.hex", "a.hex", "200115a_ZEK.exe"},
       "/x/tool", STARTUP_CORRUPTED, START_NORMAL, "", "200115a"},
      {"only test2.tst", {"test2.tst"}, "/x/200115a_tool", STARTUP_RUN, START_FUSE_TESTER, "", ""},
      {"fuse tester keeps the marker's mark", {"test2.tst", "200115a_ZEK.exe"}, "/x/tool", STARTUP_RUN,
       START_FUSE_TESTER, "", "200115a"},
      {"updater overrides the fuse tester", {"test2.tst", "200114b_a.hex", "200115a_x.exe"}, "/x/tool", STARTUP_RUN,
       START_UPDATER, "200114b_a.hex", "200115a"},
      {"HEX entry alone", {"200114b_name.hex"}, "/x/tool", STARTUP_CORRUPTED, START_NORMAL, "200114b_name.hex", ""},
      {"unrelated entry", {"readme.txt"}, "/x/tool", STARTUP_CORRUPTED, START_NORMAL, "", ""},
      {"inside a lone QAVEN directory", {"dir:QAVEN/200114b_name.hex/200115a_ZEK.exe"}, "/x/tool", STARTUP_RUN,
       START_UPDATER, "200114b_name.hex", "200115a"},
      {"QAVEN directory beside another entry", {"dir:QAVEN/200114b_name.hex/200115a_ZEK.exe", "x.txt"}, "/x/tool",
       STARTUP_CORRUPTED, START_NORMAL, "", ""},
      {"directories are skipped", {"dir:200114b_d.hex", "dir:200115a_d.exe"}, "/x/tool", STARTUP_CORRUPTED,
       START_NORMAL, "", ""},
      {"empty QAVEN directory", {"dir:QAVEN"}, "/x/200115a_tool.exe", STARTUP_RUN, START_NORMAL, "", "200115a"},
      {"no archive, marked program name", {}, "/opt/200115a_tool.exe", STARTUP_RUN, START_NORMAL, "", "200115a"},
      {"no archive, Windows-style path", {}, "C:\\bin\\200115a_tool.exe", STARTUP_RUN, START_NORMAL, "", "200115a"},
      {"no archive, any seventh character", {}, "/opt/200115X_tool", STARTUP_RUN, START_NORMAL, "", "200115X"},
      {"no archive, unmarked program name", {}, "/opt/tool.exe", STARTUP_RUN, START_NORMAL, "", ""},
      {"no archive, eighth character not _", {}, "/opt/2001150tool", STARTUP_RUN, START_NORMAL, "", ""},
      {"no archive, name of seven characters", {}, "/opt/200115a", STARTUP_RUN, START_NORMAL, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CQaven archive;
    Fill(archive, c.entries);
    TStartupDecision decision = DecideFromArchive(archive, c.executable);
    EXPECT_EQ(decision.outcome, c.outcome);
    EXPECT_EQ(decision.startMode, c.mode);
    if (c.outcome == STARTUP_CORRUPTED) {
      EXPECT_EQ(decision.message, "Application is corrupted !!!");
      EXPECT_STREQ(decision.caption, "Error");
      EXPECT_EQ(decision.icon, MESSAGE_ICON_ERROR);
      EXPECT_EQ(decision.exitCode, 0);
      continue;
    }
    EXPECT_EQ(decision.message, "");
    EXPECT_STREQ(decision.includedHexName, c.hexName);
    EXPECT_STREQ(decision.buildMark, c.mark);
  }
}

TEST(StartupDecision, ProgramFileThatCannotBeReadEndsWithExitOne) {
  CScratchDir dir;
  CQaven archive;
  TStartupDecision decision = DecideStartup(dir.File("gone").c_str(), archive);
  EXPECT_EQ(decision.outcome, STARTUP_CANT_OPEN_SELF);
  EXPECT_EQ(decision.message, "Can't open myself !");
  EXPECT_STREQ(decision.caption, "Error");
  EXPECT_EQ(decision.exitCode, 1);
}

TEST(StartupDecision, UpdaterFileSetsTheRunStartEvenWhenTruncated) {
  CScratchDir dir;
  // The firmware record comes first; its content is cut short, so the tree is
  // only partly read, and the records read are still examined.
  TBytes body = RecordBytes("", 79, 0, 0, 0, 0x8002);
  Append(body, RecordBytes("200114b_fw.hex", 237, 5000, 0, 0, 0));
  Append(body, RecordBytes("200115a_ZEK.exe", 5237, 0, 0, 0, 0));
  Append(body, Repeated(100, 'x'));
  std::string path = dir.File("tool");
  WriteBytes(path, WithArchive(3000, body));

  CCoreContext core;
  TStartupDecision decision = StartFromOwnFile(core, path.c_str());
  EXPECT_EQ(decision.outcome, STARTUP_RUN);
  EXPECT_EQ(core.start.mode, START_UPDATER);
  EXPECT_EQ(core.start.includedHexName, "200114b_fw.hex");
  EXPECT_EQ(core.start.buildMark, "200115a");
  EXPECT_EQ(core.archive.ArchiveStart(), 3072u);
  EXPECT_FALSE(core.archive.ReadFile("", "200114b_fw.hex").has_value());

  // A plain program file afterwards gives the normal mode back.
  std::string plain = dir.File("200116c_tool");
  WriteBytes(plain, Repeated(500, 1));
  decision = StartFromOwnFile(core, plain.c_str());
  EXPECT_EQ(core.start.mode, START_NORMAL);
  EXPECT_EQ(core.start.includedHexName, "");
  EXPECT_EQ(core.start.buildMark, "200116c");
}

// An updater's archive damaged where the start-up cannot see its entries: it
// must not start as the full tool without a word.
TEST(StartupDecision, AnArchiveDamagedBeforeItsEntriesIsReportedAsDamage) {
  CScratchDir dir;
  const TBytes children = [] {
    TBytes b = RecordBytes("200114b_fw.hex", 237, 0, 0, 0, 0);
    Append(b, RecordBytes("200115a_ZEK.exe", 237, 0, 0, 0, 0));
    return b;
  }();
  struct Case {
    const char* what;
    TBytes body;
    const char* damage;
  } cases[] = {
      {"root offset pointing elsewhere",
       [&] {
         TBytes b = RecordBytes("", 81, 0, 0, 0, 0x8002);
         Append(b, children);
         return b;
       }(),
       "the root directory's entries are not where its record says, or are cut short"},
      {"archive cut inside its root record",
       [] {
         TBytes b = RecordBytes("", 79, 0, 0, 0, 0x8002);
         b.resize(40);
         return b;
       }(),
       "it ends inside its root record, or the root record is no directory"},
      {"a directory entry's block elsewhere",
       [&] {
         TBytes b = RecordBytes("", 79, 0, 0, 0, 0x8001);
         Append(b, RecordBytes("QAVEN", 999, 0, 0, 0, 0x8002));
         Append(b, children);
         return b;
       }(),
       "the entry QAVEN is not where its record says, or is cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.File("tool");
    WriteBytes(path, WithArchive(1000, c.body));
    CQaven own;
    const TStartupDecision decision = DecideStartup(path.c_str(), own);
    EXPECT_EQ(decision.outcome, STARTUP_CORRUPTED);
    EXPECT_EQ(std::string(decision.message), std::string("Application is corrupted !!!\nthe appended archive is damaged: ") + c.damage);
    EXPECT_EQ(decision.exitCode, 0);
  }
}

TEST(StartupDecision, UploadInTheSpecialModesTakesTheIncludedEntryAndOnlyIt) {
  CScratchDir dir;
  std::string text = IntelHexText(0x40, 4);
  WriteBytes(dir.File("fw"), TBytes(text.begin(), text.end()));
  std::string empty = dir.File("empty");
  WriteBytes(empty, {});
  struct Case {
    const char* what;
    const char* directory;
    bool whole;
  } cases[] = {{"entries in the root", "", true},
               {"entries in a lone QAVEN directory", "QAVEN", true},
               {"firmware entry that cannot be read", "", false}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string program = dir.File("tool" + std::to_string(++round));
    WriteBytes(program, Repeated(700, 0xC3));
    CQaven archive;
    ASSERT_EQ(archive.Open(program.c_str(), true), QAVEN_OPEN_NO_ARCHIVE);
    if (c.directory[0]) {
      QAVEN_FILE directory;
      directory.SetName(c.directory);
      directory.flags = kQavenDirectoryFlag;
      ASSERT_TRUE(AppendQavenChild(archive.Root(), std::move(directory)));
    }
    ASSERT_EQ(archive.ImportFile(c.directory, dir.File("fw").c_str(), "200114b_holmet.hex", nullptr, 0,
                                 static_cast<uint32_t>(text.size())),
              0);
    if (!c.whole) archive.FindFile(c.directory, "200114b_holmet.hex")->size += 1;  // no longer inflates to its size
    ASSERT_EQ(archive.AddEmptyFile(c.directory, "200115a_ZEK.exe"), 0);
    ASSERT_EQ(archive.Save(), 0);

    CCoreContext core;
    ASSERT_EQ(StartFromOwnFile(core, program.c_str()).outcome, STARTUP_RUN);
    ASSERT_EQ(core.start.mode, START_UPDATER);
    // The upload's firmware is the included entry, whatever file was chosen.
    const TFirmwareSource firmware = FirmwareForUpload(core.start, core.archive, dir.File("no such file"));
    EXPECT_FALSE(firmware.OnDisk());
    EXPECT_EQ(firmware.path, "200114b_holmet.hex");
    THexFile image(0x1000);
    EXPECT_EQ(LoadFirmware(image, firmware), c.whole ? 0 : 1);
    if (c.whole) {
      for (int i = 0; i < 64; ++i) ASSERT_EQ(image.data[0x40 + i], i) << i;
      EXPECT_EQ(image.data[0x3F], 0xFF);
    } else {
      // A flipped byte in the packed firmware is damage, and says so.
      EXPECT_STREQ(image.errorText,
                   "LoadHex: Not enought memory !\nthe included entry 200114b_holmet.hex is damaged: its stored bytes "
                   "do not unpack");
    }
    // Any other file, a reference bootloader for one, is read from disk.
    EXPECT_EQ(image.LoadHex(dir.File("no such file")), 1);
    EXPECT_STREQ(image.errorText, "LoadHex: Can't open file !");
  }
  // Back to a plain program: the upload writes the chosen file.
  std::string plain = dir.File("plain");
  WriteBytes(plain, Repeated(10, 0));
  CCoreContext core;
  StartFromOwnFile(core, plain.c_str());
  const TFirmwareSource firmware = FirmwareForUpload(core.start, core.archive, dir.File("fw"));
  EXPECT_TRUE(firmware.OnDisk());
  THexFile image(0x1000);
  EXPECT_EQ(LoadFirmware(image, firmware), 0) << image.errorText;
}

}  // namespace
