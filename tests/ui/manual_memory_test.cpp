// The test row against a simulated ATmega328 with a 16 KiB TWI EEPROM: LD and
// ST with their colours, ER and EW with the range cut at the EEPROM's end.

#include <fstream>
#include <iterator>

#include "window_unit_fixture.h"

namespace {

// Every test here starts with test_tavrel.txt holding LAMP_QUIVER in the home directory. SetUp
// calls the base SetUp first, so whatever it prepares is in place before the file is written.
class ManualRow : public WindowOnUnit {
 protected:
  void SetUp() override {
    WindowOnUnit::SetUp();
    WriteFile(home / "test_tavrel.txt", "LAMP_QUIVER\n");
  }
  // Type sets a field's text directly and Press clicks a button programmatically, so no key or
  // mouse events are involved.
  void Type(const char* field, const char* text) { Control<QLineEdit>(field)->setText(text); }
  void Press(const char* button) { Control<QPushButton>(button)->click(); }
  // Bytes reads a whole file as raw bytes; a file that cannot be opened yields an empty vector.
  std::vector<char> Bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(ManualRow, LdAndStShowTheirResultForTwentyFiveTicks) {
  StartUnit("m328", LockUnit);
  Open(UnitEnvironment());
  // Clicked before any connection, LD has no worker to run on and marks the data field red with
  // ncon.
  form->ButtonLDClick();
  EXPECT_EQ(Text("EditSTLDdat"), "ncon") << "no worker";
  EXPECT_EQ(Background(Control("EditSTLDdat")), kRed);

  ASSERT_TRUE(ConnectAndReadHead());
  ASSERT_TRUE(Control("ButtonLD")->isEnabled());
  // The store and the load name the same address in two forms: 0x1FF is 256 + 15*16 + 15 = 511.
  Type("EditSTLDadr", "0x1FF");
  Type("EditSTLDdat", "0xA7");
  Press("ButtonST");
  EXPECT_EQ(Background(Control("EditSTLDdat")), kLime);
  Type("EditSTLDdat", "");
  Type("EditSTLDadr", "511");
  Press("ButtonLD");
  EXPECT_EQ(Text("EditSTLDdat"), "0xa7") << "0x1FF and 511 are the same byte";
  EXPECT_EQ(Background(Control("EditSTLDdat")), kLime);
  // The green marking lasts 25 ticks in all: still there after 24, gone on the 25th, when both the
  // address and data fields are white again.
  Ticks(24);
  EXPECT_EQ(Background(Control("EditSTLDdat")), kLime);
  Ticks(1);
  EXPECT_EQ(Background(Control("EditSTLDdat")), kWhite);
  EXPECT_EQ(Background(Control("EditSTLDadr")), kWhite);
}

TEST_F(ManualRow, LdDuringAnUploadIsBusy) {
  StartUnit("m328", LockUnit);
  Open(UnitEnvironment());
  const fs::path firmware = WriteFirmware("261212A_holmet2_v81.hex", 0x6000);
  Control<QLineEdit>("EditFile")->setText(QString::fromStdString(firmware.string()));
  ASSERT_TRUE(ConnectAndReadHead());
  Press("ButtonUpload");
  // LD is clicked only once the upload job is pending on the channel, so the request meets a
  // worker already occupied.
  ASSERT_TRUE(TickUntil([&] { return JobPending(form->Channel()) && JobCode(form->Channel()) == JOB_UPLOAD; }));
  form->ButtonLDClick();
  EXPECT_EQ(Text("EditSTLDdat"), "bussy");
  EXPECT_EQ(Background(Control("EditSTLDdat")), kYellow);
}

TEST_F(ManualRow, EepromRangesAreCutAtTheEndAndFilesGetBin) {
  StartUnit("m328", LockUnit);
  std::vector<TFileDialog> asked;
  fs::path chosen;
  TFormEnvironment e = UnitEnvironment();
  e.chooseFile = [&](TFileDialog dialog, const std::string&) {
    asked.push_back(dialog);
    return chosen.string();
  };
  Open(e);
  ASSERT_TRUE(ConnectAndReadHead());
  // 16384 bytes is 0x4000, so EEPROM addresses run from 0 to 0x3FFF; both 20000 and 0x4000 lie
  // past the last one.
  ASSERT_EQ(form->Memory().eeSize, 16384);
  EXPECT_EQ(Text("LabelEEinfo"), "EE:16kB (TWI)");

  // A start beyond the EEPROM: nothing, not even the dialog.
  Type("EditEEfrom", "20000");
  Press("ButtonER");
  Type("EditEEfrom", "0x4000");
  Press("ButtonEW");
  EXPECT_TRUE(asked.empty());

  // EW from 16000 to beyond the end writes the last 384 bytes.
  std::vector<char> pattern(1000);
  // Each byte is i * 13 + 5 cut to eight bits, e.g. i = 20 gives 265, stored as 9.
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 13 + 5);
  std::ofstream(home / "pattern.bin", std::ios::binary).write(pattern.data(), static_cast<std::streamsize>(pattern.size()));
  Type("EditEEfrom", "16000");
  // 0x4FFF is 20479, past the end; the range is cut to 16000..16383, which is 16384 - 16000 = 384
  // of the file's 1000 bytes.
  Type("EditEEto", "0x4FFF");
  chosen = home / "pattern";  // no dot anywhere: ".bin" is added
  Press("ButtonEW");
  ASSERT_TRUE(TickUntil([&] { return Text("LabelInfo") == "EE data (BIN) succesfully uploaded"; }, 8000, 2))
      << Text("LabelInfo");

  chosen = home / "back";
  // The read is pressed only after the write job has left the channel and one more tick has
  // passed, so it does not overlap the write.
  ASSERT_TRUE(TickUntil([&] { return !JobPending(form->Channel()); }, 2000, 2));
  Ticks(1);
  Press("ButtonER");
  ASSERT_TRUE(TickUntil([&] { return Text("LabelInfo") == "EE data (BIN) succesfully stored"; }, 8000, 2))
      << Text("LabelInfo");
  // Exactly two dialogs were asked, the write's first, so the two refused presses above asked
  // none.
  EXPECT_EQ(asked, (std::vector<TFileDialog>{TFileDialog::EeWriteBin, TFileDialog::EeReadBin}));
  const std::vector<char> back = Bytes(home / "back.bin");
  ASSERT_EQ(back.size(), 384u);
  // The read uses the same cut range, so it must give back the first 384 pattern bytes.
  EXPECT_TRUE(std::equal(back.begin(), back.end(), pattern.begin()));
}

}  // namespace

namespace {

// The tunnel button toggles: once inside, its caption reads END TUNNEL and the processor field
// shows another unit; leaving restores the outer unit's processor text.
TEST_F(ManualRow, TheTunnelButtonEntersAndLeavesTheTunnel) {
  StartUnit("tunnel");
  Open(UnitEnvironment());
  ASSERT_TRUE(ConnectAndReadHead());
  auto* button = Control<QPushButton>("ButtonSpecTunnel");
  ASSERT_FALSE(button->isHidden()) << "a tunnel-capable command set";
  EXPECT_EQ(Text("ButtonSpecTunnel"), "TUNNEL");
  const std::string outer = Text("EditProcessor");

  button->click();
  ASSERT_TRUE(TickUntil([&] { return Text("ButtonSpecTunnel") == "END TUNNEL"; }, 3000, 2));
  EXPECT_NE(Text("EditBLlen").find("(CONNECTED VIA TUNNEL)"), std::string::npos);
  EXPECT_EQ(Background(Control("EditBLlen")), kLime);
  EXPECT_NE(Text("EditProcessor"), outer) << "the unit behind the tunnel";

  button->click();
  ASSERT_TRUE(TickUntil([&] { return Text("ButtonSpecTunnel") == "TUNNEL"; }, 3000, 2));
  EXPECT_EQ(Text("EditProcessor"), outer);
}

}  // namespace
