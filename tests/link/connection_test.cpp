// The connection procedure, called directly as the worker would, against a
// scripted unit on a virtual line registered as a COM port (so that speed
// changes reopen it).

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "link/link_session.h"
#include "link/port_opener.h"
#include "link/virtual_line.h"
#include "scripted_unit.h"
#include "tests/support/result_print.h"
#include "tests/support/session_access.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Port number under which the virtual line is registered with the opener, so OpenPort and every
// speed change reach the same line.
constexpr int kCom = 210;

// Each test starts with the port open at 57600 and a scripted unit on the line that answers with
// its default replies.
class Connection : public ::testing::Test {
 protected:
  void SetUp() override {
    ports->RegisterVirtualLine(kCom, line);
    ch->SetPortOpener(ports);
    ASSERT_EQ(ch->OpenPort(kCom, 57600), 0);
    unit.AttachTo(*line);
  }
  // Check bytes appear as 0xBF so that check bytes and command codes can be compared as one list
  // in send order.
  std::vector<int> Whats() {
    std::vector<int> w;
    for (const auto& r : unit.Requests()) w.push_back(r.check ? 0xBF : r.what);
    return w;
  }
  // Only a real NOP frame gets the given byte; check bytes and other frames keep the unit's
  // default answer.
  void AnswerNopWith(uint8_t ack) {
    unit.SetAnswer([ack](const TRequest& r) -> std::optional<Bytes> {
      if (!r.check && r.what == NOP) return Bytes{ack};
      return std::nullopt;
    });
  }

  std::shared_ptr<CVirtualLine> line = std::make_shared<CVirtualLine>();
  std::shared_ptr<CPortOpener> ports = std::make_shared<CPortOpener>();
  std::unique_ptr<CLinkSession> ch = std::make_unique<CLinkSession>(MakeJobRunner());
  CScriptedUnit unit;
};

// Announce sets the unit's index to 0, so its answer to the check byte carries index 0 and the
// NOP's ACK carries Next(0)=1, which the host accepts.
TEST_F(Connection, AnnounceThenNopWithIndexOneConnects) {
  unit.Announce();
  ch->ConnectLink();
  EXPECT_EQ(ch->Connected(), 1);
  EXPECT_EQ(ch->Exchange().Link().how, CONNECTED_ANNOUNCE);
  EXPECT_EQ(CSessionAccess::ReadTimeout(*ch), 800);
  EXPECT_EQ(Whats(), (std::vector<int>{0xBF, NOP}));
}

TEST_F(Connection, OnlyAnAnnounceAsLastByteGoesOn) {
  struct {
    Bytes line;
    int connected;
    size_t requests;
  } cases[] = {{{0x55, 0xEF}, 1, 2}, {{0xEF, 0x55}, 0, 0}};
  for (const auto& c : cases) {
    // Both cases share one fixture, so link state, expected index, recorded requests and unit
    // index are reset before each.
    ch->ResetLinkState();
    CSessionAccess::ExpectedIndex(*ch) = 0;
    unit.ClearRequests();
    unit.SetIndex(0);
    unit.Send(c.line);
    ch->ConnectLink();
    EXPECT_EQ(ch->Connected(), c.connected);
    EXPECT_EQ(unit.Requests().size(), c.requests);
  }
}

TEST_F(Connection, NopAcknowledgedWithAnotherIndexDoesNotConnect) {
  // An ACK for index 5 after an announce is refused. The second half shows that index 1 is taken
  // even though the host expected 9.
  AnswerNopWith(CScriptedUnit::AckByte(5));
  unit.Announce();
  ch->ConnectLink();
  EXPECT_EQ(ch->Connected(), 0);
  // An old index is forgiven: a unit restarting after a lost link counts from 1.
  AnswerNopWith(CScriptedUnit::AckByte(1));
  CSessionAccess::ExpectedIndex(*ch) = 9;
  unit.Announce();
  ch->ConnectLink();
  EXPECT_EQ(ch->Connected(), 1);
}

TEST_F(Connection, OnlyEveryThousandthSilentPollLooksForARunningUnit) {
  unit.SetSilent(true);
  // Silent polls only count: none of the first 999 sends anything.
  for (int i = 0; i < 999; ++i) ch->ConnectLink();
  EXPECT_EQ(CSessionAccess::IdlePolls(*ch), 999);
  EXPECT_TRUE(unit.Requests().empty());
  ch->ConnectLink();  // poll 1000: check bytes at 57600, then at 115200
  // A unit at 57600 hears the two check bytes at its rate; those sent at
  // 115200 are lost on the line.
  EXPECT_EQ(Whats(), (std::vector<int>{0xBF, 0xBF}));
  EXPECT_EQ(ch->Connected(), 0);
  // After a failed search at both speeds the port ends back at 57600.
  EXPECT_EQ(CSessionAccess::Port(*ch)->Baud(), 57600);
  unit.ClearRequests();
  // The counter keeps running past 1000, so the very next poll sends nothing.
  ch->ConnectLink();  // poll 1001
  EXPECT_TRUE(unit.Requests().empty());
}

TEST_F(Connection, RunningUnitIsFoundAtLowOrHighSpeed) {
  struct {
    int unitBaud;
    int how;
    int baud;
  } cases[] = {{57600, CONNECTED_LOW, 57600}, {115200, CONNECTED_HIGH, 115200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unitBaud);
    ch->ResetLinkState();
    // Puts the host back at 57600 before each case, while the peer is set to the unit's own speed.
    ch->ChangeSpeed(128);
    line->Peer().SetBaud(c.unitBaud);
    unit.SetIndex(7);  // a bootloader that has been running for a while
    unit.ClearRequests();
    // The next poll is number 2000, a multiple of 1000, so it runs the search without any announce
    // from the unit.
    CSessionAccess::IdlePolls(*ch) = 1999;
    ch->ConnectLink();
    EXPECT_EQ(ch->Connected(), 1);
    EXPECT_EQ(ch->Exchange().Link().how, c.how);
    EXPECT_EQ(CSessionAccess::Port(*ch)->Baud(), c.baud);
    EXPECT_EQ(CSessionAccess::ReadTimeout(*ch), 800);
    EXPECT_EQ(Whats(), (std::vector<int>{0xBF, NOP}));
  }
}

TEST_F(Connection, AnswersArrivingLateAreDroppedOnceConnected) {
  // A unit behind a slow adapter: the host's 1 ms wait for the check byte's
  // answer ran out, so the NOP reads that answer and its own ACK still waits
  // on the line. The next exchange must read its own answer, not that one.
  unit.SetIndex(7);
  int checks = 0;
  const uint8_t ack7 = CScriptedUnit::AckByte(7);
  unit.SetAnswer([&](const TRequest& r) -> std::optional<Bytes> {
    // The first check byte's answer comes only with the second one's.
    if (r.check) return ++checks == 1 ? Bytes{} : Bytes{ack7, ack7};
    if (r.what == NOP) return Bytes{CScriptedUnit::AckByte(8)};
    return std::nullopt;
  });
  CSessionAccess::IdlePolls(*ch) = 999;
  ch->ConnectLink();
  ASSERT_EQ(ch->Connected(), 1);
  // Matching the unit to the index its NOP ACK reported makes its next default ACK carry 9, which
  // the assertion below checks.
  unit.SetIndex(8);
  unit.SetAnswer(nullptr);
  EXPECT_EQ(ch->Frames().SendCmd(GET_HW_T), TFrameResult::kDone) << ch->Trace();
  EXPECT_EQ(CSessionAccess::ExpectedIndex(*ch), 9);
  EXPECT_EQ(ch->Frames().SendCmd(GET_HW_T), TFrameResult::kDone) << ch->Trace();
}

TEST_F(Connection, TryConAcceptsTheNextOrTheRepeatedIndex) {
  struct {
    const char* name;
    int resync;
    // Each check byte takes the front of this list. An empty list means silence for that request,
    // not a default answer.
    std::vector<int> answers;  // ACK indices, one per check byte
    bool answered;
    int indexAfter;
  } cases[] = {
      {"repeated index", 0, {4}, true, 4},
      {"next index", 0, {5}, true, 5},
      {"other index, then continuing from it", 0, {9, 10}, true, 10},
      {"other index twice", 0, {9, 9}, false, 9},
      {"resync takes any index", 1, {9}, true, 9},
      {"silence", 0, {}, false, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Shared so that the copy of the callback held by the unit consumes the same list; each case
    // gets a fresh one.
    auto answers = std::make_shared<std::vector<int>>(c.answers);
    unit.SetAnswer([answers](const TRequest&) -> std::optional<Bytes> {
      if (answers->empty()) return Bytes{};
      const int i = answers->front();
      answers->erase(answers->begin());
      return Bytes{CScriptedUnit::AckByte(i)};
    });
    ch->Port().SetReadTimeout(5);
    // Starting at 4, an ACK for 4 or 5 is accepted. An unrelated 9 is accepted only if the next
    // answer continues with 10, and resync accepts anything. In every case but silence the host
    // ends on the last index seen.
    CSessionAccess::ExpectedIndex(*ch) = 4;
    EXPECT_EQ(ch->TryCon(c.resync), c.answered);
    EXPECT_EQ(CSessionAccess::ExpectedIndex(*ch), c.indexAfter);
  }
}

TEST_F(Connection, FailedIdleCheckDropsTheLinkAndBreaksAPendingJob) {
  ch->Port().SetReadTimeout(5);
  ch->Exchange().SetConnected(CONNECTED_LOW, 57600);
  unit.SetIndex(3);
  CSessionAccess::ExpectedIndex(*ch) = 3;
  // Unit index and expected index are both 3, so the unit's ACK to the check byte matches and the
  // link stays up.
  ch->TestConnection();  // the unit answers: nothing changes
  EXPECT_EQ(ch->Connected(), 1);

  unit.SetSilent(true);
  JobOf(*ch).Head().tableState = TABLE_VALID;
  JobOf(*ch).Head().commandSetLevel = 1;
  // A pending job whose result is already kDone makes the switch to kBrokenOff visible.
  ch->Exchange().Post(TJobRequest{});
  ch->Exchange().SetResult(TJobResult::kDone);
  // With the unit silent, the check fails and the head data falls back to its unread values.
  ch->TestConnection();
  EXPECT_EQ(ch->Connected(), 0);
  EXPECT_EQ(ch->Exchange().Pending(), 0);
  EXPECT_EQ(ch->Exchange().Result(), TJobResult::kBrokenOff);
  EXPECT_EQ(JobOf(*ch).Head().tableState, TABLE_NOT_READ);
  EXPECT_EQ(JobOf(*ch).Head().commandSetLevel, -1);
  EXPECT_EQ(JobOf(*ch).Head().firmwareState, -1);
  EXPECT_EQ(JobOf(*ch).Head().fusesRead, -1);
}

TEST_F(Connection, ChangeSpeedTellsTheUnitOnlyBelow128) {
  struct {
    int code;
    int sent;  // SET_SPEED byte, -1 for none
    int baud;
  } cases[] = {{129, -1, 115200}, {1, 0x01, 115200}, {7, 0x07, 57600},    {2, 0x02, 250000},
               {3, 0x03, 500000}, {4, 0x04, 1000000}, {34, 0x22, 345500}, {69, 0x45, 691000},
               {128, -1, 57600},  {-1, 0xFF, 57600},  {-127, 0x81, 115200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    ch->ChangeSpeed(128);  // the host back at 57600
    line->Peer().SetBaud(57600);
    ch->Port().SetReadTimeout(5);
    // Expected index -1 accepts an ACK with any index, whatever index the unit reached in earlier
    // cases.
    CSessionAccess::ExpectedIndex(*ch) = -1;
    unit.ClearRequests();
    EXPECT_EQ(ch->ChangeSpeed(c.code), 0);
    const auto req = unit.Requests();
    if (c.sent < 0) {
      EXPECT_TRUE(req.empty());
    } else {
      ASSERT_EQ(req.size(), 1u);
      EXPECT_EQ(req[0].what, SET_SPEED);
      EXPECT_EQ(req[0].plain, Bytes{static_cast<uint8_t>(c.sent)});
    }
    ASSERT_TRUE(CSessionAccess::Port(*ch));
    EXPECT_EQ(CSessionAccess::Port(*ch)->Baud(), c.baud);
    EXPECT_EQ(CSessionAccess::ReadTimeout(*ch), 5);  // applied again to the reopened port
  }
}

TEST_F(Connection, ChangeSpeedOnAVanishedPortLeavesASilentLink) {
  // With the port number gone, the reopen after the speed change finds nothing. The session is
  // left with no port; reads return 0, writes vanish, and a NOP gets no answer.
  ports->UnregisterPort(kCom);
  EXPECT_EQ(ch->ChangeSpeed(129), 0);
  EXPECT_FALSE(CSessionAccess::Port(*ch));
  uint8_t b = 0;
  EXPECT_EQ(ch->Port().ReadByte(b), 0);
  ch->Port().WriteByte(0x00);
  EXPECT_EQ(ch->Frames().SendCmd(NOP), TFrameResult::kNoAnswer);
}

TEST_F(Connection, LeavingTheTunnel) {
  ch->Port().SetReadTimeout(5);
  CSessionAccess::ExpectedIndex(*ch) = -1;
  ch->Exchange().SetJobCode(JOB_TEST);
  // Job code JOB_TEST with the relay closed: the test sends nothing but still switches the job to
  // a head read.
  EXPECT_EQ(ch->RunTest(TEST_LEAVE_TUNNEL), TFrameResult::kDone);  // no tunnel: nothing sent, a head read follows
  EXPECT_TRUE(unit.Requests().empty());
  EXPECT_EQ(ch->JobCode(), JOB_RDHEAD);

  ch->SetRelayOpen(true);
  ch->Exchange().SetJobCode(JOB_TEST);
  // With the relay open and phase 3, leaving sends RESET and two SND_SPEC frames, then clears the
  // phase.
  ch->SetPhase(3);
  EXPECT_EQ(ch->RunTest(TEST_LEAVE_TUNNEL), TFrameResult::kDone);
  EXPECT_EQ(Whats(), (std::vector<int>{RESET, SND_SPEC, SND_SPEC}));
  EXPECT_EQ(unit.Requests()[1].plain, Bytes{0x29});
  EXPECT_EQ(unit.Requests()[2].plain, Bytes{0x20});
  EXPECT_EQ(ch->JobCode(), JOB_RDHEAD);
  EXPECT_EQ(ch->Phase(), 0);
}

TEST_F(Connection, EnteringTheTunnelOpensTheRelayAndAdoptsTheInnerUnit) {
  ch->Port().SetReadTimeout(5);
  CSessionAccess::ExpectedIndex(*ch) = -1;
  // Starting connected at 57600, entering sends two SND_SPEC frames and then probes the inner unit
  // with a check byte. The read timeout ends at 100.
  ch->Exchange().SetConnected(CONNECTED_LOW, 57600);
  ch->Exchange().SetJobCode(JOB_TEST);
  EXPECT_EQ(ch->RunTest(TEST_ENTER_TUNNEL), TFrameResult::kDone);
  const auto req = unit.Requests();
  ASSERT_GE(req.size(), 3u);
  EXPECT_EQ(req[0].what, SND_SPEC);
  EXPECT_EQ(req[0].plain, Bytes{0x21});
  EXPECT_EQ(req[1].plain, Bytes{0x28});
  EXPECT_TRUE(req[2].check);  // TryCon of the inner unit
  EXPECT_EQ(ch->JobCode(), JOB_RDHEAD);
  EXPECT_EQ(ch->Connected(), 1);
  EXPECT_EQ(CSessionAccess::ReadTimeout(*ch), 100);
}

}  // namespace
