// What the operator is told and asked around a session, without a window or
// a terminal: the status after a head read, the walk through the checks
// before an upload with each sequence of answers, AUTO mode's outcome, and
// the texts of a job's end.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "device/auto_search.h"
#include "device/hw_catalogue.h"
#include "device/hw_table.h"
#include "device/start_modes.h"
#include "presenter/session_presenter.h"
#include "tests/device/upload_check_fixture.h"

namespace {

using namespace upload_check_fixture;

// The unit of the upload checks, its firmware having run.
TDeviceHead Unit(uint8_t locked = 1, uint8_t fuseErrors = 0) {
  // Fixes the fixture's first argument at 0xA5, so the heads here differ only in their lock and
  // fuse-error bits. The defaults give a locked unit with no fuse errors.
  return upload_check_fixture::Unit(0xA5, locked, fuseErrors);
}

// Each row pairs a start mode and lock and fuse bits with the status it must produce. In normal
// mode a fuse error of 0x04 beats an unlocked unit and shows red. The updater reports only the
// connection, even with fuse bits set. The fuse tester shows lime OK for 0x04, but red for 0x02
// even on an unlocked unit.
TEST(SessionPresenter, StatusAfterAHeadRead) {
  struct {
    const char* what;
    int mode;
    uint8_t locked, fuseErrors;
    const char* text;
    int colour;
  } cases[] = {
      {"sound unit", START_NORMAL, 1, 0, "Ignition connected", STATUS_PLAIN},
      {"not locked", START_NORMAL, 0, 0, "Ignition connected - NOT LOCKED", STATUS_YELLOW},
      {"fuse error outranks the lock", START_NORMAL, 0, 0x04, "Ignition connected - Fuse error", STATUS_RED},
      {"updater says nothing more", START_UPDATER, 0, 0x03, "Ignition connected", STATUS_PLAIN},
      {"fuse tester, sound", START_FUSE_TESTER, 1, 0, "Ignition connected - OK", STATUS_LIME},
      {"fuse tester, not locked", START_FUSE_TESTER, 0, 0, "Ignition connected - NOT LOCKED", STATUS_YELLOW},
      {"fuse tester, other fuses pass", START_FUSE_TESTER, 1, 0x04, "Ignition connected - OK", STATUS_LIME},
      {"fuse tester, JTAG or BOD", START_FUSE_TESTER, 0, 0x02, "Ignition connected - Fuse JTAG or BOD error",
       STATUS_RED},
  };
  for (const auto& c : cases) {
    // All rows share one set of assertions, so the row's name is attached to any failure inside
    // this iteration.
    SCOPED_TRACE(c.what);
    // The mode reaches the presenter only through its constructor, so each row builds its own
    // presenter.
    const CSessionPresenter presenter(c.mode);
    const TDeviceHead head = Unit(c.locked, c.fuseErrors);
    // A completed head read with an empty message must keep the head whole and take the status
    // from the mode and the head bits alone.
    const auto after = presenter.AfterHeadRead(TJobResult::kDone, "", head);
    EXPECT_TRUE(after.headWhole);
    EXPECT_EQ(after.status.text, c.text);
    EXPECT_EQ(after.status.colour, c.colour);
    // The window's line after a connection says the same.
    const TJobEndReport end = presenter.JobEnd({TOperatorJob::kHeadRead, TJobResult::kDone, "", "", head});
    EXPECT_EQ(end.line.text, c.text);
    EXPECT_EQ(end.line.colour, c.colour);
  }
}

// For a failed head read, the message itself becomes the status text. Only the bootloader verify
// failure under kHeadReadFailed keeps the head whole.
TEST(SessionPresenter, FailedHeadReadShowsTheHeadOnlyForTheBootloaderVerify) {
  const CSessionPresenter presenter(START_NORMAL);
  const auto verify = presenter.AfterHeadRead(TJobResult::kHeadReadFailed, "BOOTLOADER verify FAIL", Unit());
  EXPECT_TRUE(verify.headWhole);
  EXPECT_EQ(verify.status.text, "BOOTLOADER verify FAIL");
  EXPECT_EQ(verify.status.colour, STATUS_RED);
  const auto broken = presenter.AfterHeadRead(TJobResult::kHeadReadFailed, "Reading HW table failed", Unit());
  EXPECT_FALSE(broken.headWhole);
  EXPECT_EQ(broken.status.text, "Reading HW table failed");
  // The same verify text under kBrokenOff drops the head, so the outcome depends on the result as
  // well as on the text.
  const auto stopped = presenter.AfterHeadRead(TJobResult::kBrokenOff, "BOOTLOADER verify FAIL", Unit());
  EXPECT_FALSE(stopped.headWhole);
}

// Answers the questions from a list (Yes when it runs out would hide a
// missing answer: an unplanned question fails the test) and keeps what it
// was asked and refused, in order.
class CScriptedOperator final : public IOperatorQuestions {
 public:
  explicit CScriptedOperator(std::vector<bool> answers) : answers_(std::move(answers)) {}
  // Every question must be a CHECK_ASK with the caption "Warning". It is logged before an answer
  // is picked, so an unplanned question still shows up in said.
  bool Ask(const TCheckMessage& question) override {
    EXPECT_EQ(question.kind, CHECK_ASK);
    EXPECT_STREQ(question.caption, "Warning");
    said.push_back(std::string("ask: ") + question.text);
    // Past the end of the list the question is reported as a failure and answered No, which stops
    // the check instead of letting it run on.
    if (next_ >= answers_.size()) {
      ADD_FAILURE() << "unplanned question: " << question.text;
      return false;
    }
    return answers_[next_++];
  }
  // A refusal takes no answer. It is only checked for kind and logged, in turn with the questions,
  // in the order they arrive.
  void Refuse(const TCheckMessage& refusal) override {
    EXPECT_EQ(refusal.kind, CHECK_REFUSE);
    said.push_back(std::string("refuse: ") + refusal.text);
  }
  // False while planned answers remain, which means the check stopped earlier than the row
  // expected.
  bool AllAnswered() const { return next_ == answers_.size(); }
  std::vector<std::string> said;

 private:
  std::vector<bool> answers_;
  // Index of the next answer to hand out; only Ask advances it.
  size_t next_ = 0;
};

// Rows trace the order of the checks. The hardware question comes before the lock, so a No ends
// the check before the lock refusal is said, while a Yes lets the unlocked unit be refused next. A
// fuse error refuses without any question, and the fuse tester returns kNotInFuseTester with an
// empty log.
TEST(SessionPresenter, ChecksBeforeAnUploadAskInOrderAndStopAtTheFirstNoOrRefusal) {
  const std::string ask = "ask: ";
  const std::string refuse = "refuse: ";
  struct {
    const char* what;
    int mode;
    const char* file;
    uint8_t locked, fuseErrors;
    std::vector<bool> answers;
    std::vector<std::string> said;
    TUploadDecision decision;
    // After a No, message is "Upload cancelled", question holds the asked text, and oneText adds "
    // - answered No" to it. After a refusal, message and oneText both hold the refusal text. For
    // kGo all three are empty.
    std::string message, question, oneText;
  } cases[] = {
      {"suits: nothing asked", START_NORMAL, kGood, 1, 0, {}, {}, TUploadDecision::kGo, "", "", ""},
      {"yes goes on", START_NORMAL, kWrongHwOlder, 1, 0, {true}, {ask + kAskHw}, TUploadDecision::kGo, "", "", ""},
      {"no stops", START_NORMAL, kWrongHwOlder, 1, 0, {false}, {ask + kAskHw}, TUploadDecision::kAnsweredNo,
       "Upload cancelled", kAskHw, std::string(kAskHw) + " - answered No"},
      {"yes, then the lock refuses", START_NORMAL, kWrongHwOlder, 0, 0, {true}, {ask + kAskHw, refuse + kRefuseLock},
       TUploadDecision::kRefused, kRefuseLock, "", kRefuseLock},
      {"no: the lock is never reached", START_NORMAL, kWrongHwOlder, 0, 0, {false}, {ask + kAskHw},
       TUploadDecision::kAnsweredNo, "Upload cancelled", kAskHw, std::string(kAskHw) + " - answered No"},
      {"fuse error refuses without asking", START_NORMAL, kGood, 1, 0x04, {}, {refuse + kRefuseFuse},
       TUploadDecision::kRefused, kRefuseFuse, "", kRefuseFuse},
      {"updater asks about an older file", START_UPDATER, kOlder, 0, 0, {true}, {ask + kAskOlder},
       TUploadDecision::kGo, "", "", ""},
      {"updater refuses a bootloader", START_UPDATER, kBootloader, 1, 0, {}, {refuse + kRefuseBoot},
       TUploadDecision::kRefused, kRefuseBoot, "", kRefuseBoot},
      {"the fuse tester asks nothing and records nothing", START_FUSE_TESTER, kWrongHwOlder, 0, 0, {}, {},
       TUploadDecision::kNotInFuseTester, "The fuse tester uploads nothing", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new operator per row, so the answer index and the log start empty.
    CScriptedOperator operatorAnswers(c.answers);
    // The presenter is a temporary in the row's mode. CheckUpload gets the head, the firmware
    // source built from the row's file name, and the scripted operator.
    const TUploadVerdict verdict =
        CSessionPresenter(c.mode).CheckUpload(Unit(c.locked, c.fuseErrors), TFirmwareSource(c.file), operatorAnswers);
    EXPECT_EQ(operatorAnswers.said, c.said);
    // Also catches a check that stopped before using every planned answer.
    EXPECT_TRUE(operatorAnswers.AllAnswered());
    EXPECT_EQ(verdict.decision, c.decision);
    // Go() must be true exactly when the decision is kGo, and false for each other decision.
    EXPECT_EQ(verdict.Go(), c.decision == TUploadDecision::kGo);
    EXPECT_EQ(verdict.message, c.message);
    EXPECT_EQ(verdict.question, c.question);
    EXPECT_EQ(verdict.oneText, c.oneText);
  }
}

// A refusal of the unit itself says on a line of its own what it means and
// what to do; a refusal of the file needs no such line.
TEST(SessionPresenter, ARefusalOfTheUnitSaysWhatItMeansAndWhatToDo) {
  struct {
    const char* what;
    int mode;
    const char* file;
    uint8_t locked, fuseErrors;
    const char* adviceHas;  // empty: no advice
  } cases[] = {
      {"not locked", START_NORMAL, kGood, 0, 0, "code protection (its lock bits) is off"},
      {"not locked, fuse error too", START_NORMAL, kGood, 0, 0x04, "have it locked"},
      {"fuse error", START_NORMAL, kGood, 1, 0x04, "fuses are not those production sets"},
      {"updater refuses a bootloader file", START_UPDATER, kBootloader, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // With no planned answers, any question fails the test, so each refusal in these rows has to
    // come without asking.
    CScriptedOperator operatorAnswers({});
    const TUploadVerdict verdict =
        CSessionPresenter(c.mode).CheckUpload(Unit(c.locked, c.fuseErrors), TFirmwareSource(c.file), operatorAnswers);
    ASSERT_EQ(verdict.decision, TUploadDecision::kRefused);
    // Rows with no advice use an empty string rather than null, so the first character decides
    // which branch applies.
    if (*c.adviceHas) {
      // Only a substring is checked, so the wording around it may change. The whole advice is
      // printed on failure.
      EXPECT_NE(verdict.advice.find(c.adviceHas), std::string::npos) << verdict.advice;
    } else {
      EXPECT_EQ(verdict.advice, "");
    }
    // A refusal's record text equals its message, whereas after a No, oneText adds a suffix to the
    // question.
    EXPECT_EQ(verdict.oneText, verdict.message) << "the record keeps the refusal as it was";
  }
}

// A share in memory: directories with their files in directory order.
struct TFakeShare {
  // Keys are directory paths. Each value lists file names in the order the reader hands them out.
  std::map<std::string, std::vector<std::string>> directories;
  // Returns three callables. The first reports a path as existing when the path with '/' appended
  // is a key. The second lists a directory, or gives an empty list for an unknown one. The third
  // gives kNoMark for any path. The lambdas capture this, so the share must outlive the reader,
  // and later changes to directories are seen through it.
  TDirectoryReader Reader() const {
    return {[this](const std::string& path) { return directories.count(path + "/") > 0; },
            [this](const std::string& dir) {
              const auto it = directories.find(dir);
              return it == directories.end() ? std::vector<std::string>() : it->second;
            },
            [](const std::string&) { return kNoMark; }};
  }
};

// Starts from the default fixture unit, sets the hardware key, and lets IdentifyHardware fill in
// the head from that key and the head's customer, passing null for the last two arguments.
TDeviceHead IdentifiedUnit(uint16_t key) {
  TDeviceHead head = Unit();
  head.hwKey = key;
  IdentifyHardware(head, head.hwKey, head.customer, nullptr, nullptr);
  return head;
}

TEST(SessionPresenter, AutoOutcomeSaysWhichFileAndWhyOrWhyNone) {
  const std::string dir = "/srv/fw/holmet2/";
  TFakeShare share;
  // Of these three files only the first two are counted as suiting, as the told line's "2 files"
  // and its two marks show. The _C file is not among them.
  share.directories[dir] = {"240101A_holmet2_v81.hex", "240317B_holmet2_v81.hex", "240318A_holmet2_v81_C.hex"};
  // The same directory serves every hardware key.
  const TAutoDirectorySetting configured = EveryKeyIn(dir);
  const CSessionPresenter presenter(START_NORMAL);

  const TAutoSettings settings{configured, "/cfg", false, share.Reader(), true};
  // Key 0x0085 identifies holmet2 for customer 201, as the told line spells out.
  const TAutoOutcome two = presenter.ChooseAuto(IdentifiedUnit(0x0085), settings);
  EXPECT_TRUE(two.found);
  // The newest mark, 240317B, wins even though 240101A is listed first. The chosen file is given
  // as the directory joined with the name.
  EXPECT_EQ(two.choice.file, dir + "240317B_holmet2_v81.hex");
  EXPECT_EQ(two.fieldText, two.choice.file);
  EXPECT_EQ(two.kept, two.choice.file);
  EXPECT_EQ(two.told, "AUTO: /srv/fw/holmet2/240317B_holmet2_v81.hex: the newest of 2 files in /srv/fw/holmet2/ "
                      "that suit holmet2 (0x0085), customer 201 (marks 240317B 240101A)");
  // With more than one suiting file a warning is set. Only its substring is checked.
  EXPECT_NE(two.warning.find("There is more valid HEX files in directory !"), std::string::npos) << two.warning;
  EXPECT_FALSE(two.shareUnreachable);
  EXPECT_TRUE(two.choice.uploadWanted);  // 240317B is later than the unit's 240316A

  // A file without a version mark would suit, but is never taken; the line says so.
  share.directories[dir] = {"240318A_holmet2_v81_C.hex", "holmet2_v81.hex"};
  // Only the _C file and an unmarked file are left, so nothing is found. The told line names the
  // unmarked file as not taken.
  const TAutoOutcome none = presenter.ChooseAuto(IdentifiedUnit(0x0085), settings);
  EXPECT_FALSE(none.found);
  EXPECT_EQ(none.told,
            "AUTO: no firmware for this unit: no file in /srv/fw/holmet2/ suits holmet2 (0x0085), customer 201; not "
            "taken, without a valid version mark: holmet2_v81.hex");
  EXPECT_EQ(none.fieldText, kAutoNotFound);
  EXPECT_TRUE(none.warning.empty());
  // Left, AUTO mode hands the field's text on as the file, as it always has.
  EXPECT_EQ(none.kept, kAutoNotFound);

  // Key 0x0011 gives kAutoNotListed in the field, and the told line names the hardware and
  // customer as not in the automatic database.
  const TAutoOutcome unlisted = presenter.ChooseAuto(IdentifiedUnit(0x0011), settings);
  EXPECT_FALSE(unlisted.found);
  EXPECT_EQ(unlisted.fieldText, kAutoNotListed);
  EXPECT_EQ(unlisted.told, "AUTO: no firmware for this unit: hardware Brisca_19_ATtiny (0x0011), customer 201 is not "
                           "in the automatic database");

  // A missing directory is remembered for the run, and then nothing is searched.
  const TAutoSettings missing{EveryKeyIn("/srv/gone/"), "/cfg", false, share.Reader(), true};
  const TAutoOutcome gone = presenter.ChooseAuto(IdentifiedUnit(0x0085), missing);
  EXPECT_FALSE(gone.found);
  EXPECT_TRUE(gone.shareUnreachable);
  EXPECT_EQ(gone.fieldText, AutoUnreachableText("/srv/gone/"));
  EXPECT_EQ(gone.told, "AUTO: no firmware for this unit: " + AutoUnreachableText("/srv/gone/"));
  // The configured directory exists, yet passing true as the remembered flag still gives
  // unreachable and nothing found.
  const TAutoOutcome remembered =
      presenter.ChooseAuto(IdentifiedUnit(0x0085), {configured, "/cfg", true, share.Reader(), true});
  EXPECT_FALSE(remembered.found);
  EXPECT_TRUE(remembered.shareUnreachable);
}

// Successes are lime with priority 10, failures red with priority 11, and a failed head read red
// with priority 20. Uploads and EE writes hold 200 ticks, downloads and EE reads 80. Failures hold
// 200 except the head read, which holds 80. The fuse tester's test shows the plain status with a
// hold of 0.
TEST(SessionPresenter, TextsOfAJobsEnd) {
  struct {
    const char* what;
    TOperatorJob job;
    TJobResult result;
    uint8_t locked;
    TStatusLine line;
    bool detailInBox;
    const char* then;  // nullptr: nothing after the line
  } cases[] = {
      {"upload, locked unit", TOperatorJob::kUpload, TJobResult::kDone, 1,
       {"HEX succesfully uploaded", STATUS_LIME, 200, 10}, false, nullptr},
      {"upload, unlocked unit", TOperatorJob::kUpload, TJobResult::kDone, 0,
       {"HEX succesfully uploaded", STATUS_LIME, 200, 10}, false, "Ignition connected - NOT LOCKED"},
      {"download", TOperatorJob::kDownload, TJobResult::kDone, 0, {"HEX succesfully stored", STATUS_LIME, 80, 10},
       false, nullptr},
      {"EE read", TOperatorJob::kEeRead, TJobResult::kDone, 1,
       {"EE data (BIN) succesfully stored", STATUS_LIME, 80, 10}, false, nullptr},
      {"EE write", TOperatorJob::kEeWrite, TJobResult::kDone, 1,
       {"EE data (BIN) succesfully uploaded", STATUS_LIME, 200, 10}, false, nullptr},
      {"the fuse tester's test: the status", TOperatorJob::kTest, TJobResult::kDone, 1,
       {"Ignition connected", STATUS_PLAIN, 0, 10}, false, nullptr},
      {"upload step failed", TOperatorJob::kUpload, TJobResult::kStepFailed, 0, {"failed", STATUS_RED, 200, 11}, false,
       nullptr},
      {"firmware not loaded: detail in a box", TOperatorJob::kUpload, TJobResult::kHexNotLoaded, 1,
       {"failed", STATUS_RED, 200, 11}, true, nullptr},
      {"download broken off", TOperatorJob::kDownload, TJobResult::kBrokenOff, 1, {"failed", STATUS_RED, 200, 11},
       false, nullptr},
      {"head read failed", TOperatorJob::kHeadRead, TJobResult::kHeadReadFailed, 1, {"failed", STATUS_RED, 80, 20},
       false, nullptr},
  };
  const CSessionPresenter presenter(START_NORMAL);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The report gets the job, the result, "failed" as the failure text, "why it failed" as the
    // detail, and a head with the row's lock bit. A failure line shows the given text, while a
    // success line has its own.
    const TJobEndReport r = presenter.JobEnd({c.job, c.result, "failed", "why it failed", Unit(c.locked)});
    const bool ok = c.result == TJobResult::kDone;
    EXPECT_EQ(r.ok, ok);
    EXPECT_EQ(r.line.text, c.line.text);
    EXPECT_EQ(r.line.colour, c.line.colour);
    EXPECT_EQ(r.line.holdTicks, c.line.holdTicks);
    EXPECT_EQ(r.line.priority, c.line.priority);
    // The detail passes through only on failure; on success it is empty.
    EXPECT_EQ(r.detail, ok ? "" : "why it failed");
    // Among these rows only kHexNotLoaded puts the detail in a box.
    EXPECT_EQ(r.detailInBox, c.detailInBox);
    // A follow-up line appears only after a successful upload to an unlocked unit. The unlocked
    // download row gets none.
    ASSERT_EQ(r.then.has_value(), c.then != nullptr);
    if (c.then) {
      EXPECT_EQ(r.then->text, c.then);
      // The follow-up repeats the NOT LOCKED status in yellow with a hold of 0.
      EXPECT_EQ(r.then->colour, STATUS_YELLOW);
      EXPECT_EQ(r.then->holdTicks, 0);
    }
  }
  // The record of a head read says the unit is connected, whatever the status; the test's keeps nothing.
  EXPECT_STREQ(CSessionPresenter::SuccessText(TOperatorJob::kHeadRead), "Ignition connected");
  EXPECT_STREQ(CSessionPresenter::SuccessText(TOperatorJob::kTest), "");
}

}  // namespace
