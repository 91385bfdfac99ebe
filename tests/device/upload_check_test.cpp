// The questions and refusals before a firmware is chosen or uploaded, in the
// order the operator meets them.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/hw_table.h"
#include "device/upload_check.h"
#include "device/start_modes.h"
#include "tests/device/upload_check_fixture.h"

namespace {

using namespace upload_check_fixture;

// One expected message of a case: its kind, CHECK_ASK or CHECK_REFUSE, and its exact text; a
// case's steps are matched in order against check.messages.
struct TStep {
  int kind;
  const char* text;
};

// The table fixes the order. A hardware mismatch asks only about hardware, even for a file that is
// also older. A question can still be followed by the lock refusal. The lock is refused before the
// fuses. In START_UPDATER mode the name mismatches become refusals, the older question ignores the
// run mark, and lock and fuses are not checked.
TEST(CheckBeforeUpload, OrderOfQuestionsAndRefusals) {
  struct {
    const char* what;
    int mode;
    const char* file;
    uint8_t runMark, locked, fuseErrors;
    std::vector<TStep> steps;
  } cases[] = {
      {"suits", START_NORMAL, kGood, 0xA5, 1, 0, {}},
      {"hardware before older", START_NORMAL, kWrongHwOlder, 0xA5, 1, 0, {{CHECK_ASK, kAskHw}}},
      {"customer", START_NORMAL, kWrongCustomer, 0xA5, 1, 0, {{CHECK_ASK, kAskCustomer}}},
      {"bootloader", START_NORMAL, kBootloader, 0xA5, 1, 0, {{CHECK_ASK, kAskBoot}}},
      {"older, stable firmware", START_NORMAL, kOlder, 0xA5, 1, 0, {{CHECK_ASK, kAskOlder}}},
      {"older, no stable firmware", START_NORMAL, kOlder, 0xFF, 1, 0, {}},
      {"question, then not locked", START_NORMAL, kWrongHwOlder, 0xA5, 0, 0,
       {{CHECK_ASK, kAskHw}, {CHECK_REFUSE, kRefuseLock}}},
      {"fuse error", START_NORMAL, kGood, 0xA5, 1, 0x04, {{CHECK_REFUSE, kRefuseFuse}}},
      {"lock before fuses", START_NORMAL, kGood, 0xA5, 0, 0x01, {{CHECK_REFUSE, kRefuseLock}}},
      {"updater bootloader", START_UPDATER, kBootloader, 0xA5, 1, 0, {{CHECK_REFUSE, kRefuseBoot}}},
      {"updater hardware", START_UPDATER, kWrongHwOlder, 0xA5, 1, 0, {{CHECK_REFUSE, kRefuseHw}}},
      {"updater customer", START_UPDATER, kWrongCustomer, 0xA5, 1, 0, {{CHECK_REFUSE, kRefuseCustomer}}},
      {"updater older, whatever the run mark", START_UPDATER, kOlder, 0xFF, 1, 0, {{CHECK_ASK, kAskOlder}}},
      {"updater ignores lock and fuses", START_UPDATER, kGood, 0xA5, 0, 0xFF, {}},
  };
  // A fresh unit is built for each case, so no case sees another's run mark, lock or fuse errors.
  for (const auto& c : cases) {
    TDeviceHead head = Unit(c.runMark, c.locked, c.fuseErrors);
    const TUploadCheck check = CheckBeforeUpload(head, c.mode, c.file);
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(check.runs);
    // ASSERT rather than EXPECT, so the loop below never indexes c.steps past its end when the
    // counts differ.
    ASSERT_EQ(check.count, static_cast<int>(c.steps.size()));
    // PassesSilently must be true exactly when no message was produced.
    EXPECT_EQ(check.PassesSilently(), c.steps.empty());
    for (int i = 0; i < check.count; ++i) {
      EXPECT_EQ(check.messages[i].kind, c.steps[i].kind);
      EXPECT_STREQ(check.messages[i].text, c.steps[i].text);
      // Refusals carry the caption "Warning" too, not only questions.
      EXPECT_STREQ(check.messages[i].caption, "Warning");
    }
  }
}

// In fuse-tester mode the check does not run, and a check that does not run never passes silently,
// even for a file that suits.
TEST(CheckBeforeUpload, FuseTesterNeverUploads) {
  TDeviceHead head = Unit(0xA5, 1, 0);
  const TUploadCheck check = CheckBeforeUpload(head, START_FUSE_TESTER, kGood);
  EXPECT_FALSE(check.runs);
  EXPECT_FALSE(check.PassesSilently());
}

// For a file choice, only a question can come back. With no unit connected, only the bootloader
// name prompts. The older question is skipped on a unit whose firmware is FIRMWARE_EMPTY.
TEST(CheckFileChoice, Questions) {
  struct {
    const char* what;
    bool connected;
    int firmwareState;
    const char* file;
    const char* text;  // nullptr: no question
  } cases[] = {
      {"not connected", false, FIRMWARE_CORRECT, kWrongHwOlder, nullptr},
      {"not connected, bootloader", false, FIRMWARE_CORRECT, kBootloader,
       "Bootloader HEX choosen...\nAre you sure to use it ?"},
      {"corrupted firmware: name check only", true, 8, kWrongHwOlder, nullptr},
      {"wrong hardware", true, FIRMWARE_CORRECT, kWrongHwOlder,
       "Name of HEX doesn't correspond HW Key !!!\nChoose anyway ???"},
      {"bootloader", true, FIRMWARE_EMPTY, kBootloader, "Name of HEX is bootloader !!!\nChoose anyway ???"},
      {"customer", true, FIRMWARE_EMPTY, kWrongCustomer,
       "Customer subversion of HEX doesn't correspond HW customer subversion !!!\nChoose anyway ???"},
      {"older", true, FIRMWARE_CORRECT, kOlder, "This is an older version of HEX !!!\nChoose anyway ???"},
      {"older on an empty unit", true, FIRMWARE_EMPTY, kOlder, nullptr},
      {"suits", true, FIRMWARE_CORRECT, kGood, nullptr},
  };
  for (const auto& c : cases) {
    TDeviceHead head = Unit(0xA5, 1, 0);
    // Set after Unit(), which always sets FIRMWARE_CORRECT.
    head.firmwareState = c.firmwareState;
    const TCheckMessage question = CheckFileChoice(head, c.connected, c.file);
    SCOPED_TRACE(c.what);
    if (!c.text) {
      // Kind 0 stands for no question; the text is not compared then.
      EXPECT_EQ(question.kind, 0);
    } else {
      EXPECT_EQ(question.kind, CHECK_ASK);
      EXPECT_STREQ(question.text, c.text);
    }
  }
}

}  // namespace
