// The session flow on a fake channel: the turns it takes within a step and
// their order, the state it leaves, and what it posts and gives up.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/start_modes.h"
#include "link/zek_protocol.h"
#include "presenter/session_flow.h"
#include "tests/device/upload_check_fixture.h"

namespace {

// A channel whose state the test sets; posts make the job pending as the
// worker would, and are refused while one is.
class CFakeLink final : public ISessionLink {
 public:
  bool WorkerRuns() const override { return worker; }
  bool Connected() const override { return connected; }
  bool PortLost() const override { return portLost; }
  int UnitRestarts() const override { return restarts; }
  int TableState() const override { return table; }
  bool JobPending() const override { return pending; }
  int JobCode() const override { return code; }
  int JobPhase() const override { return phase; }
  TDeviceHead Head() const override { return head; }
  TPostResult PostReadHead() override { return Post(JOB_RDHEAD); }
  // A job the front end posts on its own channel through the flow.
  TPostResult PostFrontEndJob(int job) { return Post(job); }
  TPostResult PostUpload(const TFirmwareSource&, const TCheckedUnit& unit) override {
    uploadedTo = unit.identity;
    return Post(JOB_UPLOAD);
  }
  void ClearJobCode() override { code = JOB_NONE; }
  void AbandonJob() override { pending = false; ++abandoned; }

  // The running job ends; `headRead`: the unit's head is known afterwards.
  void EndJob(bool headRead = true) {
    pending = false;
    if (headRead) table = TABLE_VALID;
  }

  bool worker = true, connected = true, portLost = false, pending = false;
  int restarts = 0, table = TABLE_NOT_READ, code = JOB_NONE, phase = 0, posts = 0, abandoned = 0;
  TDeviceHead head;
  THeadIdentity uploadedTo;

 private:
  TPostResult Post(int job) {
    if (pending) return TPostResult::kBusy;
    ++posts;
    pending = true;
    code = job;
    phase = 0;
    return TPostResult::kDone;
  }
};

// Writes down the flow's turns, in order; the PostingJob turns apart, with
// how many posts the channel had taken by then.
class CTurnLog final : public ISessionView {
 public:
  explicit CTurnLog(const CFakeLink& link) : link_(link) {}
  void PortLost() override { turns.push_back("port lost"); }
  void PostingJob() override { postsAtPosting.push_back(link_.posts); }
  void UnitRestarted() override { turns.push_back("restart"); }
  bool JobEnded(int jobCode) override {
    turns.push_back("ended " + std::to_string(jobCode));
    return readHeadAfterJob;
  }
  void FollowJob() override {}
  void HeadReadPosted(TPostResult posted) override {
    turns.push_back(posted == TPostResult::kDone ? "head read posted" : "head read busy");
  }
  void ServeRequests() override {}
  void HeadReadTimedOut() override { turns.push_back("timed out"); }
  void Idle() override {}
  // The turns since the last call.
  std::vector<std::string> Take() { return std::exchange(turns, {}); }

  std::vector<std::string> turns;
  std::vector<int> postsAtPosting;
  bool readHeadAfterJob = false;  // JobEnded's answer

 private:
  const CFakeLink& link_;
};

using Turns = std::vector<std::string>;

struct TFlowFixture {
  explicit TFlowFixture(TFlowRules rules = {20, false}) : view(link), flow(link, view, rules) {}
  CFakeLink link;
  CTurnLog view;
  CSessionFlow flow;
};

TEST(SessionFlow, StateFollowsTheLink) {
  struct {
    const char* what;
    bool worker, portLost, connected, pending;
    int code, table;
    TFlowState state;
  } cases[] = {
      {"no worker", false, false, false, false, JOB_NONE, TABLE_NOT_READ, TFlowState::kClosed},
      {"port hung up", true, true, false, true, JOB_UPLOAD, TABLE_VALID, TFlowState::kPortLost},
      {"no bootloader yet", true, false, false, false, JOB_NONE, TABLE_NOT_READ, TFlowState::kWaitingForUnit},
      {"link dropped under a job", true, false, false, true, JOB_UPLOAD, TABLE_VALID, TFlowState::kWaitingForUnit},
      {"head read runs", true, false, true, true, JOB_RDHEAD, TABLE_NOT_READ, TFlowState::kReadingHead},
      {"upload runs", true, false, true, true, JOB_UPLOAD, TABLE_VALID, TFlowState::kRunningJob},
      {"head known", true, false, true, false, JOB_NONE, TABLE_VALID, TFlowState::kIdle},
      {"head corrupted is still read", true, false, true, false, JOB_NONE, TABLE_CORRUPTED, TFlowState::kIdle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TFlowFixture f;
    f.link.worker = c.worker;
    f.link.portLost = c.portLost;
    f.link.connected = c.connected;
    f.link.pending = c.pending;
    f.link.code = c.code;
    f.link.table = c.table;
    EXPECT_EQ(f.flow.Step(), c.state);
    EXPECT_EQ(f.flow.State(), c.state);
  }
}

TEST(SessionFlow, HeadReadIsPostedOnceTheLinkIsMadeAndEndsIdle) {
  TFlowFixture f;
  f.link.connected = false;
  EXPECT_EQ(f.flow.Step(), TFlowState::kWaitingForUnit);
  EXPECT_EQ(f.link.posts, 0);
  f.link.connected = true;
  EXPECT_EQ(f.flow.Step(), TFlowState::kReadingHead);
  EXPECT_EQ(f.view.Take(), Turns{"head read posted"});
  // While it runs, every step tries again and the channel refuses.
  EXPECT_EQ(f.flow.Step(), TFlowState::kReadingHead);
  EXPECT_EQ(f.view.Take(), Turns{"head read busy"});
  f.link.EndJob();
  EXPECT_EQ(f.flow.Step(), TFlowState::kIdle);
  // A head read that ended with its head known is the front end's to report.
  EXPECT_EQ(f.view.Take(), Turns{});
  f.flow.ReportEndedJob();
  f.flow.ReportEndedJob();
  EXPECT_EQ(f.view.Take(), Turns{"ended " + std::to_string(JOB_RDHEAD)});
  EXPECT_EQ(f.link.posts, 1);
}

TEST(SessionFlow, HeadReadOnceIsNotRepeatedWhenTheLinkIsMadeAgain) {
  for (const bool once : {false, true}) {
    SCOPED_TRACE(once ? "once" : "after every link");
    TFlowFixture f({std::nullopt, once});
    f.flow.Step();
    f.link.EndJob();
    f.flow.ReportEndedJob();
    f.link.table = TABLE_NOT_READ;  // the unit restarted: its head is forgotten
    f.flow.Step();
    EXPECT_EQ(f.link.posts, once ? 1 : 2);
  }
}

TEST(SessionFlow, JobThatNeverGetsThroughItsHeadReadIsGivenUp) {
  struct {
    const char* what;
    std::optional<int> limit;
    int phase;
    int steps;
    bool givenUp;
  } cases[] = {
      {"at the limit", 20, 0, 20, false},
      {"one step past it", 20, 1, 21, true},
      {"its head read is through", 20, 2, 100, false},
      {"the front end bounds the wait", std::nullopt, 0, 100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TFlowFixture f({c.limit, false});
    f.link.table = TABLE_VALID;
    ASSERT_EQ(f.flow.PostUpload(TFirmwareSource(std::string("a.hex")), f.link.head), TPostResult::kDone);
    f.link.phase = c.phase;
    for (int i = 0; i < c.steps; ++i) f.flow.Step();
    EXPECT_EQ(f.link.abandoned, c.givenUp ? 1 : 0);
    EXPECT_EQ(f.view.Take(), c.givenUp ? Turns{"timed out"} : Turns{});
    // Given up, it is not reported as ended: the result is the job's before.
    EXPECT_EQ(f.link.code, c.givenUp ? JOB_NONE : JOB_UPLOAD);
  }
}

TEST(SessionFlow, LimitCountsFromTheLastPost) {
  TFlowFixture f({3, false});
  f.link.table = TABLE_VALID;
  for (int i = 0; i < 10; ++i) f.flow.Step();
  f.flow.PostUpload(TFirmwareSource(std::string("a.hex")), f.link.head);
  for (int i = 0; i < 3; ++i) f.flow.Step();
  EXPECT_EQ(f.link.abandoned, 0);
  f.flow.Step();
  EXPECT_EQ(f.link.abandoned, 1);
}

TEST(SessionFlow, HeadReadLimitCountsFromTheJobTheChannelTook) {
  struct {
    const char* what;
    bool firstEnded;     // the first job ended before the second post
    int stepsToGiveUp;   // counted from the second post; the limit is 3
    TPostResult second;  // what the channel answered the second post
  } cases[] = {
      {"taken: the limit starts again", true, 4, TPostResult::kDone},
      {"refused while busy: the running job's own limit runs on", false, 2, TPostResult::kBusy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TFlowFixture f({3, false});
    f.link.table = TABLE_VALID;
    f.flow.Step();
    ASSERT_EQ(f.flow.PostJob([&] { return f.link.PostFrontEndJob(JOB_DNLOAD); }), TPostResult::kDone);
    f.flow.Step();
    f.flow.Step();
    if (c.firstEnded) f.link.EndJob();
    EXPECT_EQ(f.flow.PostJob([&] { return f.link.PostFrontEndJob(JOB_EERD); }), c.second);
    EXPECT_EQ(f.view.postsAtPosting, (std::vector<int>{0, 1})) << "each post comes after the PostingJob turn";
    for (int i = 1; i < c.stepsToGiveUp; ++i) f.flow.Step();
    EXPECT_EQ(f.link.abandoned, 0);
    f.flow.Step();
    EXPECT_EQ(f.link.abandoned, 1);
  }
}

TEST(SessionFlow, HeadIsReadAgainAfterAJobWhenTheViewAsksWithItsOwnLimit) {
  for (const bool again : {false, true}) {
    SCOPED_TRACE(again ? "the view asks" : "the view does not ask");
    TFlowFixture f({3, false});
    f.view.readHeadAfterJob = again;
    f.link.table = TABLE_VALID;
    f.flow.PostUpload(TFirmwareSource(std::string("a.hex")), f.link.head);
    f.link.phase = 2;  // through its own head read: never given up
    for (int i = 0; i < 10; ++i) f.flow.Step();
    f.link.EndJob();
    f.flow.ReportEndedJob();
    EXPECT_EQ(f.view.Take(), Turns{"ended " + std::to_string(JOB_UPLOAD)});
    EXPECT_EQ(f.link.posts, again ? 2 : 1);
    EXPECT_EQ(f.link.code, again ? JOB_RDHEAD : JOB_NONE);
    for (int i = 0; i < 3; ++i) f.flow.Step();
    EXPECT_EQ(f.link.abandoned, 0);
    f.flow.Step();
    EXPECT_EQ(f.link.abandoned, again ? 1 : 0) << "the limit counts from the head read's post";
  }
}

TEST(SessionFlow, UploadWritesOnlyToTheUnitTheChecksJudged) {
  TFlowFixture f;
  f.link.table = TABLE_VALID;
  TDeviceHead checked;
  checked.hwKey = 0x0123;
  checked.procCode = 0x42;
  f.link.head.hwKey = 0x0456;  // another unit by the time of the post
  f.flow.PostUpload(TFirmwareSource(std::string("a.hex")), checked);
  EXPECT_TRUE(SameUnit(f.link.uploadedTo, IdentityOf(checked)));
  EXPECT_FALSE(SameUnit(f.link.uploadedTo, IdentityOf(f.link.head)));
}

TEST(SessionFlow, EndsOfAJobAroundTheLink) {
  struct {
    const char* what;
    bool headForgotten;  // the link dropped and was made again: the head is not read
    bool portLost;
    Turns turns;
  } cases[] = {
      // The front end reports it with the connected view.
      {"ended with the head known", false, false, {}},
      // Reported before the head read the new link needs takes its place.
      {"ended as the unit restarted", true, false,
       {"restart", "ended " + std::to_string(JOB_UPLOAD), "head read posted"}},
      // Closing the port waits for the worker to fail the job.
      {"port lost mid-job", false, true, {"port lost"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TFlowFixture f;
    f.link.table = TABLE_VALID;
    f.flow.PostUpload(TFirmwareSource(std::string("a.hex")), f.link.head);
    f.link.portLost = c.portLost;
    f.flow.Step();
    EXPECT_EQ(f.view.Take(), Turns{}) << "nothing while the job runs";
    if (c.headForgotten) ++f.link.restarts;
    f.link.EndJob(!c.headForgotten);
    if (c.headForgotten) f.link.table = TABLE_NOT_READ;
    f.flow.Step();
    EXPECT_EQ(f.view.Take(), c.turns);
  }
}

// Answers Yes or No to every question and notes the flow's state at each.
class CStateAtQuestions final : public IOperatorQuestions {
 public:
  CStateAtQuestions(const CSessionFlow& flow, bool yes) : flow_(flow), yes_(yes) {}
  bool Ask(const TCheckMessage&) override { return Note(yes_); }
  void Refuse(const TCheckMessage&) override { Note(false); }
  std::vector<TFlowState> seen;

 private:
  bool Note(bool answer) {
    seen.push_back(flow_.State());
    return answer;
  }
  const CSessionFlow& flow_;
  bool yes_;
};

TEST(SessionFlow, ChecksBeforeAnUploadPostItOnlyWhenTheyLetItThrough) {
  using namespace upload_check_fixture;
  struct {
    const char* what;
    const char* file;
    uint8_t locked;
    bool yes;
    int asked;  // questions and refusals the operator saw
    TUploadDecision decision;
  } cases[] = {
      {"suits: nothing asked", kGood, 1, false, 0, TUploadDecision::kGo},
      {"answered Yes", kWrongHwOlder, 1, true, 1, TUploadDecision::kGo},
      {"answered No", kWrongHwOlder, 1, false, 1, TUploadDecision::kAnsweredNo},
      {"refused", kGood, 0, false, 1, TUploadDecision::kRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TFlowFixture f;
    f.link.table = TABLE_VALID;
    f.flow.Step();
    const TDeviceHead checked = Unit(0xA5, c.locked, 0);
    f.link.head.hwKey = 0x0456;  // another unit by the time of the post
    CStateAtQuestions questions(f.flow, c.yes);
    const TUploadTurn turn = f.flow.CheckAndPostUpload(CSessionPresenter(START_NORMAL), checked,
                                                       TFirmwareSource(std::string(c.file)), questions);
    EXPECT_EQ(turn.verdict.decision, c.decision);
    EXPECT_EQ(questions.seen, std::vector<TFlowState>(c.asked, TFlowState::kCheckingUpload));
    const bool go = c.decision == TUploadDecision::kGo;
    EXPECT_EQ(turn.posted, go ? std::optional<TPostResult>(TPostResult::kDone) : std::nullopt);
    EXPECT_EQ(f.link.posts, go ? 1 : 0);
    // The front end's record begins between the checks and the post; a
    // refusal or a No begins none.
    EXPECT_EQ(f.view.postsAtPosting, go ? std::vector<int>{0} : std::vector<int>{});
    if (go) {
      EXPECT_TRUE(SameUnit(f.link.uploadedTo, IdentityOf(checked))) << "the unit the checks judged";
    }
    EXPECT_EQ(f.flow.State(), TFlowState::kIdle) << "the checks leave the state they found";
    EXPECT_EQ(f.flow.Step(), go ? TFlowState::kRunningJob : TFlowState::kIdle);
  }
}

TEST(SessionFlow, RestartWhileIdleIsToldOnce) {
  TFlowFixture f;
  f.link.table = TABLE_VALID;
  f.flow.Step();
  f.link.restarts = 1;
  f.flow.Step();
  f.flow.Step();
  f.link.restarts = 2;
  f.flow.Step();
  EXPECT_EQ(f.view.Take(), (Turns{"restart", "restart"}));
}

}  // namespace
