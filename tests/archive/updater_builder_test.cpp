// The special updater builder: which firmware names and program files it
// refuses and with what, where the updater goes, and what the updater holds.

#include <gtest/gtest.h>

#include <filesystem>

#include "archive/file_info.h"
#include "archive/operator_message.h"
#include "archive/qaven.h"
#include "archive/updater_builder.h"
#include "tests/archive/archive_test_util.h"
#include "tests/archive/hex_text.h"

namespace {

// Stands in for the builder's operator output and keeps every call for the tests to inspect. Each
// message box must carry the caption "Error" and the error icon, and each info line must have hold
// 0 and priority 80, so a builder that reports any other way fails whichever test reaches that
// call.
class CRecordedReport : public IUpdaterReport {
 public:
  void ShowMessageBox(const char* text, const char* caption, int icon) override {
    boxes.push_back(text);
    EXPECT_STREQ(caption, "Error");
    EXPECT_EQ(icon, MESSAGE_ICON_ERROR);
  }
  void ClearInfo(int level) override { cleared.push_back(level); }
  void SetInfo(const char* text, uint32_t colour, int hold, int priority) override {
    info = text;
    infoColour = colour;
    EXPECT_EQ(hold, 0);
    EXPECT_EQ(priority, 80);
  }
  void ShowAcceptanceList(const char* list) override { acceptance = list; }

  std::vector<std::string> boxes;
  std::vector<int> cleared;
  std::string info, acceptance;
  uint32_t infoColour = 0;
};

// Copies the characters without a terminating zero, so the result compares byte for byte with a
// file that was written or read back.
TBytes Text(const std::string& text) { return TBytes(text.begin(), text.end()); }

TEST(UpdaterBuilder, OutputNameRules) {
  // The cases show how the name is derived. The path is cut at the first ".hex" or ".mot", even
  // inside a directory name, so "/fw/old.hex.d/..." gives "/fw/old_uploader.exe". A name without
  // either ending keeps its whole name, as "name.HEX" does. A trailing "_HW1" becomes "_Al_box"
  // and "_HW2" becomes "_plastic_box", and "_uploader.exe" is appended.
  struct Case {
    const char* hex;
    const char* output;
  } cases[] = {
      {"/fw/200114b_name_HW1.mot", "/fw/200114b_name_Al_box_uploader.exe"},
      {"/fw/200114b_name_HW2.mot", "/fw/200114b_name_plastic_box_uploader.exe"},
      {"/fw/200114b_name.hex", "/fw/200114b_name_uploader.exe"},
      {"/fw/200114b_name.mot", "/fw/200114b_name_uploader.exe"},
      {"/fw/old.hex.d/200114b_name.hex", "/fw/old_uploader.exe"},
      {"/fw/name.HEX", "/fw/name.HEX_uploader.exe"},
      {"/fw/200114b_name_HW1.mot.hex", "/fw/200114b_name_Al_box_uploader.exe"},
  };
  for (const Case& c : cases) EXPECT_EQ(UpdaterOutputPath(c.hex), c.output) << c.hex;
}

// Each test gets its own scratch directory holding a program file named with the mark "200115a".
// The program's bytes come from Noise, so a test can find them again at the front of the updater.
struct TBuildFixture {
  CScratchDir dir;
  std::string exe = dir.File("200115a_tool.exe");
  TBytes program = Noise(1000, 77);

  TBuildFixture() {
    WriteBytes(exe, program);
    // Marks the program as executable so the success test can check that the updater gets the same
    // permission bits.
    chmod(exe.c_str(), 0755);
  }
  // Writes the firmware text under the given name in the scratch directory and returns its full
  // path, which CreateUpdater takes as the HEX argument.
  std::string Hex(const std::string& name, const std::string& text) {
    std::string path = dir.File(name);
    WriteBytes(path, Text(text));
    return path;
  }
};

TEST(UpdaterBuilder, BuildsTheProgramWithTheFirmwareAndTheMarkerEntry) {
  TBuildFixture f;
  std::string hexText = IntelHexText(0x100, 40);
  std::string hex = f.Hex("200114b_holmet.hex", hexText);
  // Turns Unix seconds into 100-nanosecond ticks counted from 1601, the Windows file-time scale.
  // The archive entry's time is expected to hold exactly this value.
  const uint64_t stamp = (1579003200ULL + 11644473600ULL) * 10000000ULL;
  ASSERT_EQ(SetFileTime(hex.c_str(), stamp), 0);
  CRecordedReport report;
  TDeviceHead head{};
  // The arguments are the program, the HEX and the program's version mark. A result of 0 means the
  // updater was built, and 1 means it was refused or failed.
  ASSERT_EQ(CreateUpdater({f.exe, hex, "200115a"}, head, report), 0);
  EXPECT_TRUE(report.boxes.empty());
  EXPECT_EQ(report.cleared, std::vector<int>{100});
  EXPECT_EQ(report.info, "UPLOADER succesfully created");
  EXPECT_EQ(report.infoColour, INFO_COLOUR_LIME);
  // These are the hardware keys whose table name matches "holmet" in the HEX name. Each is
  // followed by its name in brackets and a space, including the last one.
  EXPECT_EQ(report.acceptance, "0x0067(holmet) 0x0109(holmet) ");

  std::string output = f.dir.File("200114b_holmet_uploader.exe");
  TBytes built = ReadBytes(output);
  ASSERT_GT(built.size(), 1024u);
  // The updater starts with the program's bytes unchanged, and the archive is appended after them.
  EXPECT_TRUE(std::equal(f.program.begin(), f.program.end(), built.begin()));
  struct stat st {};
  ASSERT_EQ(stat(output.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  CQaven archive;
  ASSERT_EQ(archive.Open(output.c_str(), false), QAVEN_OPEN_OK);
  // The archive starts at offset 1024, past the end of the program's bytes, rather than directly
  // after them.
  EXPECT_EQ(archive.ArchiveStart(), 1024u);
  // The archive holds exactly two entries, in this order: the firmware under its own file name,
  // then the marker entry.
  ASSERT_EQ(archive.Root().ChildCount(), 2);
  EXPECT_STREQ(archive.Root().children[0].name, "200114b_holmet.hex");
  EXPECT_GT(archive.Root().children[0].packedSize, 0u);
  // The firmware entry carries the HEX file's modification time that was set above.
  EXPECT_EQ(archive.Root().children[0].time, stamp);
  // The marker entry is named from the program's mark plus "_ZEK.exe" and holds no data.
  EXPECT_STREQ(archive.Root().children[1].name, "200115a_ZEK.exe");
  EXPECT_EQ(archive.Root().children[1].size, 0u);
  // An empty directory argument reads from the root, and unpacking gives back the HEX text exactly
  // as it was written.
  EXPECT_EQ(archive.ReadFile("", "200114b_holmet.hex"), Text(hexText));
}

TEST(UpdaterBuilder, RefusalsNameTheirReasonAndLeaveNoOutput) {
  struct Case {
    const char* what;
    const char* hexName;
    std::string hexText;
    const char* mark;
    bool exeMissing;
    const char* box;  // %s: the file name, %p: the full path of the HEX, %e: of the program, %o: of the output
  } cases[] = {
      {"six digits without letter", "200114_holmet.hex", IntelHexText(0, 2), "200115a", false,
       "Hex name missing version mark - yymmddx-\n%s"},
      {"no mark at all", "holmet.hex", IntelHexText(0, 2), "200115a", false,
       "Hex name missing version mark - yymmddx-\n%s"},
      // Names the start-up of the updater would never accept: building them
      // would give an updater that only ever says "Application is corrupted !!!".
      {"upper-case letter after the date", "200114B_holmet.hex", IntelHexText(0, 2), "200115a", false,
       "Hex name not accepted\n%s\nan updater carrying it could never start: it must start with six digits and "
       "\"_\", or six digits, a lower-case letter or \"@\" and \"_\""},
      {"upper-case extension", "200114b_holmet.HEX", IntelHexText(0, 2), "200115a", false,
       "Hex name not accepted\n%s\nan updater carrying it could never start: the name must contain \".hex\" or "
       "\".mot\" (in lower case)"},
      {"customer code", "200114b_holmet_2.hex", IntelHexText(0, 2), "200115a", false, "Hex name not accepted\n%s"},
      {"unknown hardware", "200114b_nothing.hex", IntelHexText(0, 2), "200115a", false, "Hex name not accepted\n%s"},
      {"program without mark", "200114b_holmet.hex", IntelHexText(0, 2), "", false,
       "Exe name missing version mark - yymmddx\n%e"},
      // The mark of a program named 261212A_rizavazi-cli: the updater's
      // start-up takes only a lower-case letter or "@" in its marker entry.
      {"program mark with an upper-case letter", "200114b_holmet.hex", IntelHexText(0, 2), "261212A", false,
       "Exe name missing version mark - yymmddx\n%e\nan updater built by it could never start: the mark must be six "
       "digits and a lower-case letter or \"@\", not 261212A"},
      {"program missing", "200114b_holmet.hex", IntelHexText(0, 2), "200115a", true, "Exe file can't be open ! \n%e"},
      {"firmware beyond 250000 bytes", "200114b_holmet.hex",
       IntelHexRecord(4, 0, {0x00, 0x03}) + IntelHexRecord(0, 0xD090, {1, 2}) + IntelHexRecord(1, 0, {}), "200115a",
       false, "HEX load error\nLoadHex: Address space overflow (line:2) !"},
      {"firmware that does not parse", "200114b_holmet.hex", ":10000000\n", "200115a", false,
       "HEX load error\nLoadHex: Error in file (line:1, char:10) !"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh fixture per case keeps one case's files, such as a removed program, from reaching
    // the next.
    TBuildFixture f;
    std::string hex = f.Hex(c.hexName, c.hexText);
    if (c.exeMissing) std::filesystem::remove(f.exe);
    CRecordedReport report;
    TDeviceHead head{};
    EXPECT_EQ(CreateUpdater({f.exe, hex, c.mark}, head, report), 1);
    std::string expected = c.box;
    // Replaces only the first occurrence of a tag, with 2 being the tag's length. A tag absent
    // from the expected text leaves it unchanged.
    auto put = [&](const char* tag, const std::string& value) {
      size_t at = expected.find(tag);
      if (at != std::string::npos) expected.replace(at, 2, value);
    };
    put("%s", c.hexName);
    put("%e", f.exe);
    ASSERT_EQ(report.boxes.size(), 1u);
    EXPECT_EQ(report.boxes[0], expected);
    EXPECT_EQ(report.info, "");
    // The output path is derived the same way the builder derives it, so this checks the very file
    // that a successful build would have written.
    EXPECT_FALSE(std::filesystem::exists(UpdaterOutputPath(hex)));
  }
}

TEST(UpdaterBuilder, MissingFirmwareAndBlockedOutput) {
  TBuildFixture f;
  CRecordedReport report;
  TDeviceHead head{};
  std::string hex = f.dir.File("200114b_holmet.hex");
  // The HEX path is built but never written, so opening the firmware is what fails.
  EXPECT_EQ(CreateUpdater({f.exe, hex, "200115a"}, head, report), 1);
  ASSERT_EQ(report.boxes.size(), 1u);
  EXPECT_EQ(report.boxes[0], "Hex file can't be open ! \n" + hex);

  f.Hex("200114b_holmet.hex", IntelHexText(0, 2));
  std::string output = UpdaterOutputPath(hex);
  // A directory sitting at the output path makes opening the output for writing fail, even though
  // the program and firmware are both valid.
  std::filesystem::create_directory(output);
  EXPECT_EQ(CreateUpdater({f.exe, hex, "200115a"}, head, report), 1);
  // The same report is reused, so the second refusal's box is appended at index 1.
  ASSERT_EQ(report.boxes.size(), 2u);
  EXPECT_EQ(report.boxes[1], "Output file can't be open ! \n" + output);
}

TEST(UpdaterBuilder, FirmwareAboveFiveMebibytesFailsAndRemovesTheOutput) {
  TBuildFixture f;
  // Valid throughout: the same record again and again, so it still loads.
  std::string record = IntelHexRecord(0, 0x200, std::vector<uint8_t>(16, 0x5A));
  std::string text;
  while (text.size() <= 0x500000) text += record;
  text += IntelHexRecord(1, 0, {});
  std::string hex = f.Hex("200114b_holmet.hex", text);
  CRecordedReport report;
  TDeviceHead head{};
  // This failure comes after the build has started. It is reported through a red info line instead
  // of a box, and the partly written updater is removed.
  EXPECT_EQ(CreateUpdater({f.exe, hex, "200115a"}, head, report), 1);
  EXPECT_TRUE(report.boxes.empty());
  EXPECT_EQ(report.info, "UPLOADER wasn't succesfully created !!!");
  EXPECT_EQ(report.infoColour, INFO_COLOUR_RED);
  EXPECT_EQ(report.acceptance, "");
  EXPECT_FALSE(std::filesystem::exists(UpdaterOutputPath(hex)));
}

}  // namespace
