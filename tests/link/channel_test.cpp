// The channel with its worker thread: posts and their codes, blocking posts,
// stopping with a job pending or a stuck worker, restoring the port.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "device/device_ops.h"
#include "job/job_runner.h"
#include "link/port_opener.h"
#include "link/virtual_line.h"
#include "link/zek_chan.h"
#include "scripted_unit.h"
#include "tests/support/result_print.h"
#include "tests/support/session_access.h"
#include "tests/support/short_timing.h"
#include "tests/support/wait_for.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;
constexpr int kCom = 220;


std::atomic<bool> inLongRead{false};
std::atomic<bool> stuckRelease{false};

// Device operations whose head read the test chooses between jobs; without
// one, and for every other step, the channel behaves as without operations.
class THeadReadStandIn : public CDeviceOperations {
 public:
  TOpResult (*readHead)(CLinkSession&) = nullptr;
  TOpResult ReadHead(CJobContext& chan) override {
    return readHead ? readHead(SessionOf(chan)) : CDeviceOperations::ReadHead(chan);
  }
};

class Channel : public ::testing::Test {
 protected:
  void SetUp() override {
    inLongRead.store(false);
    ports->RegisterVirtualLine(kCom, line);
    ch->SetPortOpener(ports);
    unit.AttachTo(*line);
    ASSERT_EQ(ch->OpenPort(kCom, 57600), 0);
  }
  void TearDown() override { ch.reset(); }
  void StartConnected() {
    ASSERT_EQ(ch->StartThread(), 0);
    unit.Announce();
    ASSERT_TRUE(WaitFor([&] { return ch->Connected() == 1; }));
  }
  bool SawRequest(uint8_t what) {
    for (const auto& r : unit.Requests())
      if (!r.check && r.what == what) return true;
    return false;
  }

  // Set between jobs only: the post that follows hands it to the worker.
  void InstallHeadRead(TOpResult (*readHead)(CLinkSession&)) { standIn->readHead = readHead; }
  // A connected channel whose head read is stuck outside the line (as a
  // device operation that does not return) until stuckRelease is set.
  void StartStuckHeadRead() {
    stuckRelease.store(false);
    ASSERT_EQ(ch->SetTiming(ShortLinkTiming()), 0);
    StartConnected();
    InstallHeadRead([](CLinkSession&) {
      inLongRead.store(true);
      while (!stuckRelease.load()) std::this_thread::sleep_for(1ms);
      return TOpResult::kDone;
    });
    ASSERT_EQ(ch->PostReadHead(), TPostResult::kDone);
    ASSERT_TRUE(WaitFor([&] { return inLongRead.load(); }));
  }

  std::shared_ptr<CVirtualLine> line = std::make_shared<CVirtualLine>();
  std::shared_ptr<CPortOpener> ports = std::make_shared<CPortOpener>();
  CScriptedUnit unit;
  THeadReadStandIn* standIn = new THeadReadStandIn;  // owned by the channel
  std::unique_ptr<CZEKchan> ch = std::make_unique<CZEKchan>(MakeJobRunner(std::unique_ptr<CDeviceOperations>(standIn)));
};

TEST_F(Channel, PostsWithoutAWorkerAnswerTwo) {
  int value = 0;
  const uint8_t data[1] = {0};
  EXPECT_EQ(ch->PostReadHead(), TPostResult::kNoWorker);
  EXPECT_EQ(ch->PostUpload("fw.hex", nullptr), TPostResult::kNoWorker);
  EXPECT_EQ(ch->PostDownload("fw.hex"), TPostResult::kNoWorker);
  EXPECT_EQ(ch->PostLoad(0, value), TPostResult::kNoWorker);
  EXPECT_EQ(ch->PostStore(0, 0), TPostResult::kNoWorker);
  EXPECT_EQ(ch->PostSpeed(-1), TPostResult::kNoWorker);
  EXPECT_EQ(ch->PostEERead(0, 1, "ee.bin"), TPostResult::kNoWorker);
  EXPECT_EQ(ch->PostEEWrite(0, 1, "ee.bin"), TPostResult::kNoWorker);
  EXPECT_EQ(ch->PostDirectWrite(0, data, 1), TPostResult::kNoWorker);
  TJobResult tested = TJobResult::kDone;
  EXPECT_EQ(ch->PostEnterTunnel(tested), TPostResult::kNoWorker);
  EXPECT_EQ(ch->JobPending(), 0);
}

TEST_F(Channel, StartThreadCodes) {
  CZEKchan portless;
  EXPECT_EQ(portless.StartThread(), 1);
  EXPECT_EQ(ch->StartThread(), 0);
  EXPECT_EQ(ch->StartThread(), 2);
  EXPECT_EQ(CSessionAccess::ReadTimeout(SessionOf(*ch)), 1);
  // What the worker goes by is fixed while it runs.
  EXPECT_EQ(ch->SetTiming(ShortLinkTiming()), 2);
  EXPECT_EQ(ch->SetJobHook(nullptr), 2);
  EXPECT_EQ(ch->Timing().readWaitMs, kReadWaitNormal);
}

TEST_F(Channel, PostingWhileAJobIsPendingAnswersBusyAndChangesNothing) {
  unit.SetSilent(true);
  ASSERT_EQ(ch->StartThread(), 0);
  ASSERT_EQ(ch->PostUpload("first.hex", "text"), TPostResult::kDone);  // waits for the link
  int value = 0;
  EXPECT_EQ(ch->PostReadHead(), TPostResult::kBusy);
  EXPECT_EQ(ch->PostDownload("second.hex"), TPostResult::kBusy);
  EXPECT_EQ(ch->PostLoad(5, value), TPostResult::kBusy);
  EXPECT_EQ(ch->JobCode(), JOB_UPLOAD);
  const TJobRequest posted = SessionOf(*ch).Exchange().PostedJob();
  EXPECT_EQ(posted.firmware.path, std::filesystem::path("first.hex"));
  ASSERT_TRUE(posted.text.has_value());
  EXPECT_EQ(*posted.text, "text");
  int total = 7, step = 7;
  EXPECT_EQ(ch->GetProgress(total, step), 2);  // not connected
  EXPECT_EQ(total, 0);
  EXPECT_EQ(step, 0);
}

TEST_F(Channel, BlockingLoadAndStoreOnAConnectedUnit) {
  unit.memory[0x123] = 0x5A;
  StartConnected();
  int value = 0;
  EXPECT_EQ(ch->PostLoad(0x123, value), TPostResult::kDone);
  EXPECT_EQ(value, 0x5A);
  EXPECT_EQ(ch->PostStore(0x124, 0x177), TPostResult::kDone);
  EXPECT_EQ(unit.memory[0x124], 0x77);
  EXPECT_EQ(ch->JobCode(), JOB_ST);  // the front end resets it after reporting

  // The address cannot be set: the job ends with kAddressNotSet, the post with kJobFailed.
  unit.SetAnswer([](const TRequest& r) -> std::optional<Bytes> {
    if (!r.check && (r.what & 0x0F) == SET_ADR) return Bytes{0x80};
    return std::nullopt;
  });
  EXPECT_EQ(ch->PostLoad(0x123, value), TPostResult::kJobFailed);
  EXPECT_EQ(ch->JobResult(), TJobResult::kAddressNotSet);
}

TEST_F(Channel, BlockingPostAnswersFourWithoutALinkAndTheJobRunsLater) {
  unit.memory[0x40] = 0x99;
  ASSERT_EQ(ch->StartThread(), 0);
  int value = -1;
  EXPECT_EQ(ch->PostLoad(0x40, value), TPostResult::kLinkDropped);
  EXPECT_EQ(value, -1);
  EXPECT_EQ(ch->JobPending(), 1);  // still posted
  EXPECT_EQ(ch->PostStore(0x40, 1), TPostResult::kBusy);
  unit.Announce();
  ASSERT_TRUE(WaitFor([&] { return ch->JobPending() == 0; }));
  EXPECT_EQ(ch->JobResult(), TJobResult::kDone);
  EXPECT_EQ(CSessionAccess::JobValue(SessionOf(*ch)), 0x99);
}

TEST_F(Channel, NegativeSpeedRunsWithoutALinkAndStopRestoresThePort) {
  ASSERT_EQ(ch->StartThread(), 0);
  const TPortSettings saved = CSessionAccess::SavedSettings(SessionOf(*ch));
  EXPECT_EQ(ch->PostSpeed(-127), TPostResult::kLinkDropped);  // not connected, but the job runs
  ASSERT_TRUE(WaitFor([&] { return ch->JobPending() == 0; }));
  EXPECT_EQ(ch->JobResult(), TJobResult::kDone);
  EXPECT_TRUE(SawRequest(SET_SPEED));
  EXPECT_EQ(ch->StopThread(), 0);
  EXPECT_EQ(CSessionAccess::Port(SessionOf(*ch))->Baud(), 57600);
  const TPortSettings now = CSessionAccess::Port(SessionOf(*ch))->SaveSettings();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(now.timeouts[i], saved.timeouts[i]);
  // The restored timeouts are what the port has; the next start applies its wait.
  EXPECT_EQ(ch->StartThread(), 0);
  EXPECT_EQ(CSessionAccess::Port(SessionOf(*ch))->SaveSettings().timeouts[2], 1u);
}

TEST_F(Channel, StopWithAPendingJobBreaksItAndResetsTheUnit) {
  struct {
    uint8_t tunnel;
    std::vector<int> closing;
  } cases[] = {{0, {RESET}}, {1, {RESET, SND_SPEC, SND_SPEC, RESET}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tunnel);
    unit.SetSilent(false);
    StartConnected();
    unit.SetSilent(true);  // the job's head read hangs
    InstallHeadRead([](CLinkSession& chan) {
      uint8_t b;
      SessionOf(chan).Port().ReadByte(b);
      return TOpResult::kCommFailure;
    });
    JobOf(*ch).Head().tunnel = c.tunnel;
    SessionOf(*ch).SetRelayOpen(c.tunnel != 0);
    ASSERT_EQ(ch->PostReadHead(), TPostResult::kDone);
    ASSERT_TRUE(WaitFor([&] { return ch->JobPhase() == 0 && ch->JobPending() == 1; }));
    unit.ClearRequests();
    unit.SetSilent(false);
    EXPECT_EQ(ch->StopThread(), 0);
    EXPECT_FALSE(ch->WorkerRunning());
    EXPECT_EQ(ch->JobResult(), TJobResult::kBrokenOff);
    EXPECT_EQ(ch->JobPending(), 0);
    EXPECT_EQ(ch->JobCode(), 0);
    EXPECT_EQ(ch->Connected(), 0);
    EXPECT_EQ(ch->ResultDetail(), "Running process broken");
    EXPECT_EQ(ch->ResultMessage(), "");
    EXPECT_EQ(CSessionAccess::ExpectedIndex(SessionOf(*ch)), 0);
    std::vector<TRequest> frames;
    for (const auto& r : unit.Requests())
      if (!r.check) frames.push_back(r);
    std::vector<int> sent;
    for (const auto& r : frames) sent.push_back(r.what);
    EXPECT_EQ(sent, c.closing);
    if (c.tunnel && frames.size() == 4) {
      EXPECT_EQ(frames[1].plain, Bytes{0x29});
      EXPECT_EQ(frames[2].plain, Bytes{0x20});
    }
  }
}

// A read that would wait far past the stop limit (100 ms here) does not hold
// the stop up: the worker ends at once and the job is broken off.
TEST_F(Channel, AStopNeverWaitsForTheLine) {
  ASSERT_EQ(ch->SetTiming(ShortLinkTiming()), 0);
  StartConnected();
  unit.SetSilent(true);
  InstallHeadRead([](CLinkSession& chan) {
    inLongRead.store(true);
    SessionOf(chan).Port().SetReadTimeout(60000);
    uint8_t b;
    SessionOf(chan).Port().ReadByte(b);
    SessionOf(chan).Port().SetReadTimeout(chan.Timing().readWaitMs);
    return TOpResult::kCommFailure;
  });
  ASSERT_EQ(ch->PostReadHead(), TPostResult::kDone);
  ASSERT_TRUE(WaitFor([&] { return inLongRead.load(); }));
  EXPECT_EQ(ch->StopThread(), 0) << ch->ResultMessage();
  EXPECT_FALSE(ch->WorkerRunning());
  EXPECT_EQ(ch->ResultDetail(), "Running process broken");
  EXPECT_EQ(ch->JobResult(), TJobResult::kBrokenOff);
}

// A worker stuck outside the line (a device operation that does not return)
// outlasts the stop limit: the stop fails with "Deathlock" and keeps the port
// until the worker has ended.
TEST_F(Channel, WorkerStuckOutsideTheLineMakesStopFailUntilItEnds) {
  StartStuckHeadRead();
  EXPECT_EQ(ch->StopThread(), 1);
  EXPECT_EQ(ch->ResultMessage(), "Deathlock - com thread closing failed");
  EXPECT_EQ(ch->ResultDetail(), "Running process broken");
  EXPECT_TRUE(ch->WorkerRunning());
  EXPECT_TRUE(CSessionAccess::Port(SessionOf(*ch)));
  EXPECT_EQ(ch->ClosePort(), 1);  // the port stays while the worker cannot be stopped
  EXPECT_TRUE(CSessionAccess::Port(SessionOf(*ch)));
  stuckRelease.store(true);
  EXPECT_TRUE(WaitFor([&] { return ch->StopThread() == 0; }, 5000ms));
  EXPECT_FALSE(ch->WorkerRunning());
  EXPECT_EQ(ch->JobResult(), TJobResult::kBrokenOff);  // the late result does not undo the break
  EXPECT_EQ(ch->ClosePort(), 0);
  EXPECT_FALSE(CSessionAccess::Port(SessionOf(*ch)));
}

TEST_F(Channel, DestroyingTheChannelWaitsForAStuckWorker) {
  StartStuckHeadRead();
  // The worker is still inside the channel; destruction must neither free it
  // under the worker nor end the process.
  std::thread releaser([] {
    std::this_thread::sleep_for(300ms);
    stuckRelease.store(true);
  });
  ch.reset();
  EXPECT_TRUE(stuckRelease.load()) << "the channel went while its worker was still in it";
  releaser.join();
}

// The worker's passes run on the test's thread, so the number of idle checks
// does not depend on how a loaded machine schedules a worker thread.
TEST_F(Channel, IdleLinkStaysUpWithAUnitThatRepeatsItsIndex) {
  ASSERT_EQ(ch->SetPauseFunction([](int) {}), 0);
  ASSERT_EQ(ch->StartOnCallingThread(), 0);
  unit.Announce();
  for (int i = 0; i < 200 && !ch->Connected(); ++i) ch->WorkerPass();
  ASSERT_TRUE(ch->Connected());
  int checks = 0;
  for (const auto& r : unit.Requests()) checks += r.check;
  for (int i = 0; i < 5; ++i) ch->WorkerPass();  // idle: each pass checks the link
  EXPECT_TRUE(ch->Connected());
  int after = 0;
  for (const auto& r : unit.Requests()) after += r.check;
  EXPECT_GE(after - checks, 5);
}

TEST_F(Channel, HeadReadResults) {
  StartConnected();
  struct {
    const char* name;
    TOpResult (*readHead)(CLinkSession&);
    TJobResult result;
    const char* detail;
    const char* message;
  } cases[] = {
      {"missing operation", nullptr, TJobResult::kHeadReadFailed, nullptr, "Read Head - comunication failed..."},
      {"done", [](CLinkSession&) { return TOpResult::kDone; }, TJobResult::kDone, "", ""},
      {"four communication failures",
       [](CLinkSession& c) {
         SessionOf(c).SetTrace("<NO ack/nack> [01|01|00..]");
         return TOpResult::kCommFailure;
       },
       TJobResult::kHeadReadFailed, "<NO ack/nack> [01|01|00..]", "Read Head - comunication failed..."},
      {"bootloader differs", [](CLinkSession&) { return TOpResult::kBootloaderMismatch; }, TJobResult::kHeadReadFailed,
       "BOOTLOADER verify FAIL", "BOOTLOADER verify FAIL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallHeadRead(c.readHead);
    ASSERT_EQ(ch->PostReadHead(), TPostResult::kDone);
    ASSERT_TRUE(WaitFor([&] { return ch->JobPending() == 0; }));
    EXPECT_EQ(ch->JobResult(), c.result);
    if (c.detail) {
      EXPECT_EQ(ch->ResultDetail(), c.detail);
    }
    EXPECT_EQ(ch->ResultMessage(), c.message);
  }
}

TEST_F(Channel, ProgressOfARunningJob) {
  StartConnected();
  InstallHeadRead([](CLinkSession&) {  // keeps failing, and the job stays in its retries
    std::this_thread::sleep_for(1ms);
    return TOpResult::kCommFailure;
  });
  ASSERT_EQ(ch->PostReadHead(), TPostResult::kDone);
  int total = -1, step = -1;
  EXPECT_EQ(ch->GetProgress(total, step), 0);  // weights not set yet
  EXPECT_EQ(total, 0);
  EXPECT_EQ(step, 0);
  // What a job sets once it knows its weights: steps of 20, 10, 40, 0.
  const int weights[] = {20, 10, 40, 0};
  SessionOf(*ch).Exchange().SetWeights(weights, 4, 4);
  SessionOf(*ch).SetPhase(5);  // step 2
  SessionOf(*ch).SetPhaseProgress(10);
  EXPECT_EQ(ch->GetProgress(total, step), 0);
  EXPECT_EQ(total, (30 + 10) * 1000 / 70);
  EXPECT_EQ(step, 10 * 1000 / 40);
  SessionOf(*ch).SetPhase(7);  // a step of weight 0
  EXPECT_EQ(ch->GetProgress(total, step), 0);
  EXPECT_EQ(step, 0);
  EXPECT_EQ(ch->StopThread(), 0);
  EXPECT_EQ(ch->GetProgress(total, step), 1);
}

// The front end reads the head in a loop while the worker drops the link
// (the idle check fails) and resets its head fields: every copy it gets is a
// whole head, the one the head read filled in or the reset one, never a mix.
TEST_F(Channel, FrontEndReadsTheHeadWhileTheLinkDrops) {
  ASSERT_EQ(ch->SetTiming(ShortLinkTiming()), 0);
  StartConnected();
  InstallHeadRead([](CLinkSession& chan) {
    JobOf(chan).Head().tableState = TABLE_VALID;
    JobOf(chan).Head().commandSetLevel = 5;
    JobOf(chan).Head().firmwareState = 7;
    JobOf(chan).Head().fusesRead = 1;
    return TOpResult::kDone;
  });
  ASSERT_EQ(ch->PostReadHead(), TPostResult::kDone);
  ASSERT_TRUE(WaitFor([&] { return ch->JobPending() == 0; }));
  ASSERT_EQ(ch->TableState(), TABLE_VALID);

  unit.SetSilent(true);
  int mixed = 0, copies = 0;
  bool reset = false;
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!reset && std::chrono::steady_clock::now() < end) {
    const TDeviceHead h = ch->HeadSnapshot();
    const bool read = h.tableState == TABLE_VALID && h.commandSetLevel == 5 && h.firmwareState == 7 && h.fusesRead == 1;
    reset = h.tableState == TABLE_NOT_READ && h.commandSetLevel == -1 && h.firmwareState == -1 && h.fusesRead == -1;
    if (!read && !reset) ++mixed;
    ++copies;
  }
  EXPECT_TRUE(reset) << "the link did not drop";
  EXPECT_EQ(mixed, 0) << "of " << copies << " copies";
  EXPECT_EQ(ch->Connected(), 0);
}

}  // namespace
