// Choosing the firmware file: where the dialog starts, and the one question
// asked when the file does not suit the connected unit.

#include "window_unit_fixture.h"

namespace {

class FirmwareChoice : public WindowOnUnit {
 protected:
  // Replaces the unit environment's chooseFile with a recorder: each call appends the dialog kind
  // and its starting path, so index i of dialogs and starts belongs to the i-th dialog opened, and
  // it answers with whatever next holds at that moment.
  TFormEnvironment ChoosingEnvironment() {
    TFormEnvironment e = UnitEnvironment();
    e.chooseFile = [this](TFileDialog dialog, const std::string& start) {
      dialogs.push_back(dialog);
      starts.push_back(start);
      return next;
    };
    return e;
  }
  // next has to be set before the click, because the click is what asks chooseFile for a path; the
  // button defaults to the Open File one.
  void Choose(const std::string& path, const char* button = "ButtonSetFile") {
    next = path;
    Control<QPushButton>(button)->click();
  }
  std::vector<TFileDialog> dialogs;
  std::vector<std::string> starts;
  std::string next;
};

// No ConnectAndReadHead here, so no unit head is known: an unrelated board name passes silently,
// and only the bootloader file asks.
TEST_F(FirmwareChoice, WithoutAUnitOnlyABootloaderNameIsAsked) {
  StartUnit("m328");
  TFormEnvironment e = ChoosingEnvironment();
  e.parameters = {"/EXEDIR", "/srv/firmware"};
  Open(e);
  Choose("/srv/fw/200101A_other_board.hex");
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(form->Settings().firmwarePath, "/srv/fw/200101A_other_board.hex");
  EXPECT_EQ(Text("EditFile"), "/srv/fw/200101A_other_board.hex");

  // No answer is queued in boxes.answers here, so the warning is answered No and the earlier path
  // stays.
  Choose("/srv/Bootloader/m328.hex", "ButtonSetFileExe");
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "Bootloader HEX choosen...\nAre you sure to use it ?");
  EXPECT_EQ(boxes.shown[0].caption, "Warning");
  EXPECT_EQ(boxes.shown[0].style, TBoxStyle::WarningYesNo);
  EXPECT_EQ(form->Settings().firmwarePath, "/srv/fw/200101A_other_board.hex") << "No keeps the earlier choice";

  // Yes is queued before the choice is made, and it is taken from the queue when the box asks.
  boxes.answers = {TBoxAnswer::Yes};
  Choose("/srv/Bootloader/m328.hex");
  EXPECT_EQ(form->Settings().firmwarePath, "/srv/Bootloader/m328.hex");

  EXPECT_EQ(dialogs, (std::vector<TFileDialog>{TFileDialog::Firmware, TFileDialog::FirmwareFromExe,
                                                TFileDialog::Firmware}));
  // starts[0] is not checked; only the EXE dialog's directory and the later Open File start are.
  EXPECT_EQ(starts[1], "/srv/firmware") << "from EXE starts in the /EXEDIR directory";
  EXPECT_EQ(starts[2], "/srv/fw/200101A_other_board.hex") << "Open File starts at the chosen file";
}

// The head is read first, so each file name is compared with the unit. The cases show the order of
// the checks: 200101A_other_board gets the name question, not the older-version one, so the name
// is checked before the version.
TEST_F(FirmwareChoice, AConnectedUnitAsksTheFirstQuestionThatApplies) {
  StartUnit("m328");
  Open(ChoosingEnvironment());
  ASSERT_TRUE(ConnectAndReadHead());
  struct Case {
    const char* file;
    const char* question;  // nullptr: chosen without a question
  };
  const Case cases[] = {
      {"/fw/261212A_holmet2_v81.hex", nullptr},
      {"/fw/261212A_other_board.hex", "Name of HEX doesn't correspond HW Key !!!\nChoose anyway ???"},
      {"/fw/200101A_other_board.hex", "Name of HEX doesn't correspond HW Key !!!\nChoose anyway ???"},
      {"/fw/200101A_holmet2_v81.hex", "This is an older version of HEX !!!\nChoose anyway ???"},
      {"/fw/261212A_holmet2_v81_B.hex",
       "Customer subversion of HEX doesn't correspond HW customer subversion !!!\nChoose anyway ???"},
      {"/fw/bootloader_holmet2_v81.hex", "Name of HEX is bootloader !!!\nChoose anyway ???"},
  };
  for (const Case& c : cases) {
    // Cleared each round so shown[0] is this file's box; Yes is queued anew because each answer is
    // used up by one box.
    boxes.shown.clear();
    boxes.answers = {TBoxAnswer::Yes};
    Choose(c.file);
    if (!c.question) {
      EXPECT_TRUE(boxes.shown.empty()) << c.file;
    } else {
      ASSERT_EQ(boxes.shown.size(), 1u) << c.file;
      EXPECT_EQ(boxes.shown[0].Said(), c.question) << c.file;
      // Besides the question, the box text names the chosen file as "File: <name> - ".
      EXPECT_NE(boxes.shown[0].text.find("File: " + fs::path(c.file).filename().string() + " - "), std::string::npos)
          << "the question says what it compares: " << boxes.shown[0].text;
    }
    EXPECT_EQ(form->Settings().firmwarePath, c.file) << "Yes chooses it";
  }
}

}  // namespace
