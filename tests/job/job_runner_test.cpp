// The job engine's multi-step jobs with stand-in device operations: the order
// of the steps per family and command set, retries and their messages, the
// verify-mismatch loop, skip-verify, progress weights, the BIN files of the EE
// jobs and the range guard, and the SH-2 download fix-up. The stand-ins
// replace the device steps only; what differs per family (the lock step, the
// weights, the download fix-up) is asked of the device layer's operations.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/device_operations.h"
#include "link/port_opener.h"
#include "link/virtual_line.h"
#include "link/zek_chan.h"
#include "scripted_unit.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/result_print.h"
#include "tests/support/session_access.h"
#include "tests/support/wait_for.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
constexpr int kCom = 221;
using Op = TOpResult;
using Job = TJobResult;

// What the stand-in operations do; set by each test before it posts.
struct TScript {
  int family = FAMILY_AVR;
  int level = 1;
  int imageSize = 1024;
  int pageSize = 128;
  // Results returned by each operation, call after call; the last one repeats.
  std::map<std::string, std::vector<TOpResult>> results;
  std::vector<std::string> calls;
  std::map<std::string, int> callCount;
  std::function<void(CLinkSession&, const std::string&)> during;  // runs inside every operation

  TOpResult Next(CJobContext& chan, const std::string& op) {
    calls.push_back(op);
    const int n = callCount[op]++;
    if (during) during(SessionOf(chan), op);
    const auto it = results.find(op);
    if (it == results.end() || it->second.empty()) return TOpResult::kDone;
    return it->second[std::min<size_t>(n, it->second.size() - 1)];
  }
};

// The device steps as the script says.
class TScriptedOps : public CUnitOperations {
 public:
  explicit TScriptedOps(TScript& script) : s_(script) {}
  // Finish BOOT as on a channel without operations.
  bool finishBootMissing = false;

  TOpResult ReadHead(CJobContext& chan) override {
    chan.Head().family = s_.family;
    chan.Head().commandSetLevel = s_.level;
    chan.Head().pageSize = s_.pageSize;
    chan.Image().Allocate(s_.imageSize);
    chan.Image().BuildPageMap(s_.pageSize);
    return Step(chan, "ReadHead");
  }
  TOpResult LockBootSign(CJobContext& chan) override { return Step(chan, "LockBootSign"); }
  TOpResult UploadPages(CJobContext& chan) override { return Step(chan, "UploadPages"); }
  TOpResult VerifyPages(CJobContext& chan) override { return Step(chan, "VerifyPages"); }
  TOpResult LockProcessor(CJobContext& chan) override { return Step(chan, "LockProcessor"); }
  TOpResult FinishBoot(CJobContext& chan) override {
    return finishBootMissing ? CDeviceOperations::FinishBoot(chan) : Step(chan, "FinishBoot");
  }
  TOpResult DownloadPages(CJobContext& chan) override {
    for (uint32_t a = 0; a < chan.Image().size; ++a) chan.Image().data[a] = static_cast<uint8_t>(a * 7 + 1);
    return Step(chan, "DownloadPages");
  }
  TOpResult ReadEe(CJobContext& chan) override {
    for (int i = 0; i < chan.JobRange().length; ++i)
      chan.EeBuffer()[i] = static_cast<uint8_t>(chan.JobRange().start + i);
    return Step(chan, "ReadEe");
  }
  TOpResult WriteEe(CJobContext& chan) override { return Step(chan, "WriteEe"); }
  void EvaluateMemory(CJobContext& chan) override {
    chan.MemoryTable().eeSize = 0x4000;
    chan.MemoryTable().binLengthLimit = 0x4000;
    chan.MemoryTable().eeAccess = 3;
  }

 private:
  TOpResult Step(CJobContext& chan, const std::string& op) { return s_.Next(chan, op); }
  TScript& s_;
};

class JobEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    ch = std::make_unique<CZEKchan>(MakeJobRunner(std::move(ownedOps)));
    dir = fs::temp_directory_path() / ("rizavazi_job_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    ports->RegisterVirtualLine(kCom, line);
    ch->SetPortOpener(ports);
    unit.AttachTo(*line);
    ASSERT_EQ(ch->OpenPort(kCom, 57600), 0);
    ASSERT_EQ(ch->StartThread(), 0);
    unit.Announce();
    ASSERT_TRUE(WaitFor([&] { return ch->Connected() == 1; }, 10000ms));
  }
  void TearDown() override {
    ch.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // A small real firmware file: two pages of data, one page of 0xFF between.
  fs::path WriteHex() {
    const fs::path path = dir / "200101A_fw.hex";
    std::ofstream(path) << ":10000000000102030405060708090A0B0C0D0E0F78\r\n"
                           ":10010000000102030405060708090A0B0C0D0E0F77\r\n"
                           ":00000001FF\r\n";
    return path;
  }
  void RunToEnd() {
    ASSERT_TRUE(WaitFor([&] { return ch->JobPending() == 0; }, 10000ms));
  }

  TScript s;
  std::unique_ptr<TScriptedOps> ownedOps = std::make_unique<TScriptedOps>(s);
  TScriptedOps* ops = ownedOps.get();  // the channel owns it once made
  fs::path dir;
  std::shared_ptr<CVirtualLine> line = std::make_shared<CVirtualLine>();
  std::shared_ptr<CPortOpener> ports = std::make_shared<CPortOpener>();
  CScriptedUnit unit;
  std::unique_ptr<CZEKchan> ch;
};

using Calls = std::vector<std::string>;

TEST_F(JobEngine, UploadRunsTheStepsOfEachFamilyAndCommandSet) {
  struct Case {
    int family;
    int level;
    bool skipVerify;
    Calls calls;
  } cases[] = {
      // Every command set is read back unless the operator skips it.
      {FAMILY_AVR, 1, false, {"ReadHead", "LockBootSign", "UploadPages", "VerifyPages", "LockProcessor", "FinishBoot"}},
      {FAMILY_AVR, 1, true, {"ReadHead", "LockBootSign", "UploadPages", "LockProcessor", "FinishBoot"}},
      {FAMILY_AVR, 0, false, {"ReadHead", "LockBootSign", "UploadPages", "VerifyPages", "LockProcessor", "FinishBoot"}},
      {FAMILY_AVR, 0, true, {"ReadHead", "LockBootSign", "UploadPages", "LockProcessor", "FinishBoot"}},
      {FAMILY_DSPIC, 0, false, {"ReadHead", "LockBootSign", "UploadPages", "VerifyPages", "FinishBoot"}},
      {FAMILY_SH2, 6, false, {"ReadHead", "LockBootSign", "UploadPages", "VerifyPages", "FinishBoot"}},
      {FAMILY_SH2, 0, true, {"ReadHead", "LockBootSign", "UploadPages", "FinishBoot"}},
      {FAMILY_SAMC,
       6,
       false,
       {"ReadHead", "LockBootSign", "UploadPages", "VerifyPages", "LockProcessor", "FinishBoot"}},
      {FAMILY_SAMC, 6, true, {"ReadHead", "LockBootSign", "UploadPages", "LockProcessor", "FinishBoot"}},
  };
  const fs::path hex = WriteHex();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "family " << c.family << " level " << c.level << " skip " << c.skipVerify);
    s.calls.clear();
    s.callCount.clear();
    s.family = c.family;
    s.level = c.level;
    ch->SetSkipVerify(c.skipVerify);
    ASSERT_EQ(ch->PostUpload(hex, nullptr), TPostResult::kDone);
    RunToEnd();
    EXPECT_EQ(ch->JobResult(), TJobResult::kDone) << ch->ResultMessage();
    EXPECT_EQ(s.calls, c.calls);
    EXPECT_EQ(JobOf(*ch).Image().data[0x101], 0x01) << "the file was loaded into the image";
  }
}

TEST_F(JobEngine, FailingStepsEndWithTheirMessageAfterTheirRetries) {
  struct Case {
    const char* op;
    std::vector<TOpResult> results;
    int calls;  // how often the failing operation ran
    TJobResult jobResult;
    const char* message;
  } cases[] = {
      {"ReadHead", {Op::kCommFailure}, 4, Job::kHeadReadFailed, "Read Head - comunication failed..."},
      {"ReadHead", {Op::kFailed}, 1, Job::kHeadReadFailed, "Read Head - comunication failed..."},
      {"ReadHead", {Op::kBootloaderMismatch}, 1, Job::kHeadReadFailed, "BOOTLOADER verify FAIL"},
      {"LockBootSign", {Op::kCommFailure}, 4, Job::kStepFailed, "Boot Lock - comunication failed, UNFINISHED..."},
      {"UploadPages", {Op::kCommFailure, Op::kCommFailure, Op::kCommFailure, Op::kDone}, 4, Job::kDone, ""},
      {"UploadPages", {Op::kCommFailure}, 4, Job::kStepFailed, "Uploading - comunication failed, UNFINISHED..."},
      {"UploadPages", {Op::kFailed}, 1, Job::kStepFailed, "Uploading - comunication failed, UNFINISHED..."},
      {"VerifyPages", {Op::kCommFailure}, 4, Job::kStepFailed, "Verifying - comunication failed, UNFINISHED..."},
      {"LockProcessor", {Op::kCommFailure}, 4, Job::kStepFailed, "Locking fuses - comunication failed, UNFINISHED..."},
      {"FinishBoot", {Op::kCommFailure}, 4, Job::kStepFailed, "Finish - comunication failed, PROPABLY UNFINISHED..."},
  };
  const fs::path hex = WriteHex();
  s.level = 0;
  // A failing operation leaves its protocol trace, as the real ones do.
  s.during = [](CLinkSession& chan, const std::string&) { SessionOf(chan).SetTrace("<NO ack/nack> [68|00|3f..]"); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    s.results.clear();
    s.callCount.clear();
    s.results[c.op] = c.results;
    ASSERT_EQ(ch->PostUpload(hex, nullptr), TPostResult::kDone);
    RunToEnd();
    EXPECT_EQ(ch->JobResult(), c.jobResult);
    EXPECT_EQ(s.callCount[c.op], c.calls);
    if (c.jobResult == Job::kDone) continue;
    EXPECT_EQ(ch->ResultMessage(), c.message);
    if (std::string(c.message) != "BOOTLOADER verify FAIL") {
      EXPECT_EQ(ch->ResultDetail(), "<NO ack/nack> [68|00|3f..]") << "the protocol trace is the detail";
    }
  }
}

TEST_F(JobEngine, AVerifyMismatchWritesAgainOnceThenGivesUp) {
  const fs::path hex = WriteHex();
  s.level = 0;
  s.results["VerifyPages"] = {Op::kMismatch, Op::kDone};
  ASSERT_EQ(ch->PostUpload(hex, nullptr), TPostResult::kDone);
  RunToEnd();
  EXPECT_EQ(ch->JobResult(), TJobResult::kDone);
  EXPECT_EQ(s.callCount["UploadPages"], 2);
  EXPECT_EQ(s.callCount["LockBootSign"], 1);

  s.callCount.clear();
  s.results["VerifyPages"] = {Op::kMismatch, Op::kMismatch};
  ASSERT_EQ(ch->PostUpload(hex, nullptr), TPostResult::kDone);
  RunToEnd();
  EXPECT_EQ(ch->JobResult(), TJobResult::kStepFailed);
  EXPECT_EQ(ch->ResultMessage(), "Verifying - doesn't match (repeatly), UNFINISHED...");
  EXPECT_EQ(ch->ResultDetail(), "");
  EXPECT_EQ(s.callCount["UploadPages"], 2);
  EXPECT_EQ(s.callCount.count("FinishBoot"), 0u);
}

TEST_F(JobEngine, UploadOfAMissingFileFailsAtLoadHex) {
  ASSERT_EQ(ch->PostUpload(dir / "nothing.hex", nullptr), TPostResult::kDone);
  RunToEnd();
  EXPECT_EQ(ch->JobResult(), TJobResult::kHexNotLoaded);
  EXPECT_EQ(ch->ResultMessage(), "HEX lodaing - failed...");
  EXPECT_NE(ch->ResultDetail(), "") << "the reader's text explains why";
  EXPECT_EQ(s.callCount.count("LockBootSign"), 0u) << "nothing is touched before the file is loaded";
}

TEST_F(JobEngine, UploadProgressFollowsTheWeights) {
  // 1024-byte image, 128-byte pages: N = 8, D = 2 (pages 0 and 2 hold data).
  const fs::path hex = WriteHex();
  const int wUp = (128 / 4 + 9) * 2 + (8 - 2) * 5;  // 112
  // Read back, the verify weighs what a download of the pages does; skipped
  // at level 1, it keeps the small weight of a unit that is not read back.
  for (const auto& [skip, wVer] : {std::pair{false, (128 / 4 + 3) * 8}, std::pair{true, 8 * 3 + 128 / 4}}) {
    SCOPED_TRACE(testing::Message() << "skip " << skip);
    ch->SetSkipVerify(skip);
    std::map<std::string, std::pair<int, int>> seen;
    s.during = [&](CLinkSession& chan, const std::string& op) {
      if (op == "UploadPages") chan.SetPhaseProgress(41);
      int total = 0, step = 0;
      ch->GetProgress(total, step);
      seen[op] = {total, step};
    };
    ASSERT_EQ(ch->PostUpload(hex, nullptr), TPostResult::kDone);
    RunToEnd();
    ASSERT_EQ(ch->JobResult(), TJobResult::kDone);
    const int total = 20 + 10 + 10 + wUp + wVer + 10;
    EXPECT_EQ(SessionOf(*ch).Exchange().TotalWeight(), total);
    EXPECT_EQ(seen["UploadPages"].first, (40 + 41) * 1000 / total);
    EXPECT_EQ(seen["UploadPages"].second, 41 * 1000 / wUp);
    EXPECT_EQ(seen["FinishBoot"], std::make_pair(1000, 0)) << "Finish BOOT lies outside the total weight";
  }
}

TEST_F(JobEngine, JobsWhoseOperationsAreMissingNeverSucceed) {
  ops->finishBootMissing = true;
  ASSERT_EQ(ch->PostUpload(WriteHex(), nullptr), TPostResult::kDone);
  RunToEnd();
  EXPECT_EQ(ch->JobResult(), TJobResult::kStepFailed);
  EXPECT_EQ(ch->ResultMessage(), "Finish - comunication failed, PROPABLY UNFINISHED...");
}

TEST_F(JobEngine, DownloadStoresTheImageAndFixesUpSh2) {
  for (const int family : {FAMILY_AVR, FAMILY_SH2}) {
    SCOPED_TRACE(family);
    s.family = family;
    s.imageSize = 0x1100;
    const fs::path out = dir / "down.hex";
    ASSERT_EQ(ch->PostDownload(out), TPostResult::kDone);
    RunToEnd();
    ASSERT_EQ(ch->JobResult(), TJobResult::kDone) << ch->ResultMessage();
    THexFile back(0x1100);
    ASSERT_EQ(back.LoadHex(out), 0) << back.errorText;
    for (uint32_t a = 0; a < 0x1100; ++a) {
      uint8_t want = static_cast<uint8_t>(a * 7 + 1);
      if (family == FAMILY_SH2 && a < 8) want = static_cast<uint8_t>((0xFD4 + a) * 7 + 1);
      if (family == FAMILY_SH2 && a >= 0xFBC && a < 0x1000) want = 0xFF;
      ASSERT_EQ(back.data[a], want) << "address " << a;
    }
  }
  ASSERT_EQ(ch->PostDownload(dir), TPostResult::kDone);  // a directory cannot be written as a file
  RunToEnd();
  EXPECT_EQ(ch->JobResult(), TJobResult::kStepFailed);
  EXPECT_EQ(ch->ResultMessage(), "Storing HEX file - storing failed...");
}

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(JobEngine, EeReadWritesTheBinFileOfItsRange) {
  std::string text;
  s.during = [&](CLinkSession&, const std::string& op) {
    if (op == "ReadEe") text = ch->OperationText();
  };
  const fs::path bin = dir / "ee.bin";
  ASSERT_EQ(ch->PostEERead(0x10, 0x20, bin), TPostResult::kDone);
  RunToEnd();
  ASSERT_EQ(ch->JobResult(), TJobResult::kDone) << ch->ResultMessage();
  EXPECT_EQ(text, "Downloading EE <0x0010-0x002f>");
  const auto bytes = ReadAll(bin);
  ASSERT_EQ(bytes.size(), 0x20u);
  for (int i = 0; i < 0x20; ++i) EXPECT_EQ(bytes[i], 0x10 + i);

  s.results["ReadEe"] = {Op::kBlockFailed};
  fs::remove(bin);
  ASSERT_EQ(ch->PostEERead(0, 16, bin), TPostResult::kDone);
  RunToEnd();
  EXPECT_EQ(ch->JobResult(), TJobResult::kStepFailed);
  EXPECT_EQ(ch->ResultMessage(), "Downloading EE - comunication failed...");
  EXPECT_FALSE(fs::exists(bin)) << "a failed read creates no file";
}

// A store that fails keeps the operator's previous file of that name and
// leaves nothing beside it; the detail says where and why.
TEST_F(JobEngine, AFailedStoreKeepsThePreviousFileAndSaysWhy) {
  struct Case {
    const char* what;
    bool hex;
    bool full;  // into /dev/full, else into a file that may not grow (a stand-in for a full disk)
    const char* message;
    const char* detailFirstLine;
  } cases[] = {
      {"download", true, false, "Storing HEX file - storing failed...", "StoreHex: error writing to hex file !"},
      {"EE read", false, false, "Storing BIN file - storing failed...", "can't write file"},
      {"download to a full device", true, true, "Storing HEX file - storing failed...",
       "StoreHex: error writing to hex file !"},
      {"EE read to a full device", false, true, "Storing BIN file - storing failed...", "can't write file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path target = c.full ? fs::path("/dev/full") : dir / (c.hex ? "down.hex" : "ee.bin");
    if (!c.full) std::ofstream(target) << "previous";
    {
      std::optional<TFileSizeLimit> limit;
      if (!c.full) limit.emplace(16);
      ASSERT_EQ(c.hex ? ch->PostDownload(target) : ch->PostEERead(0, 0x100, target), TPostResult::kDone);
      RunToEnd();
    }
    EXPECT_EQ(ch->JobResult(), TJobResult::kStepFailed);
    EXPECT_EQ(ch->ResultMessage(), c.message);
    EXPECT_EQ(std::string(ch->ResultDetail()), std::string(c.detailFirstLine) + "\n" + target.string() +
                                                   (c.full ? ": No space left on device" : ": File too large"));
    if (c.full) continue;
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "previous");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary file stays";
    fs::remove(target);
  }
}

TEST_F(JobEngine, EeRangesStayInsideTheEepromAndTheBuffer) {
  struct Case {
    int from;
    int length;
    TJobResult result;
    int movedLength;
  } cases[] = {
      {0x3FF0, 0x100, Job::kDone, 0x10},  // cut at the end of the 16 KiB EEPROM
      {0, 0x10000, Job::kDone, 0x4000},   // never more than the EEPROM
      {0, 0, Job::kStepFailed, 0},        // nothing to move
      {0, -5, Job::kStepFailed, 0},       // a negative length
      {-1, 16, Job::kStepFailed, 0},      // a negative start
      {0x4000, 16, Job::kStepFailed, 0},  // starts past the EEPROM
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " " << c.length);
    s.callCount.clear();
    const fs::path bin = dir / "range.bin";
    fs::remove(bin);
    ASSERT_EQ(ch->PostEERead(c.from, c.length, bin), TPostResult::kDone);
    RunToEnd();
    EXPECT_EQ(ch->JobResult(), c.result) << ch->ResultMessage();
    if (c.result == Job::kDone) {
      EXPECT_EQ(fs::file_size(bin), static_cast<uintmax_t>(c.movedLength));
    } else {
      EXPECT_EQ(ch->ResultMessage(), "EE range - empty or outside the EEPROM...");
      EXPECT_EQ(s.callCount.count("ReadEe"), 0u);
    }
  }
}

TEST_F(JobEngine, EeWriteTakesNoMoreThanTheBinFileHolds) {
  std::string text;
  int length = 0;
  s.during = [&](CLinkSession& chan, const std::string& op) {
    if (op != "WriteEe") return;
    text = ch->OperationText();
    length = JobOf(chan).JobRange().length;
  };
  const fs::path bin = dir / "in.bin";
  std::ofstream(bin, std::ios::binary) << std::string(100, 'x');
  ASSERT_EQ(ch->PostEEWrite(0, 256, bin), TPostResult::kDone);
  RunToEnd();
  ASSERT_EQ(ch->JobResult(), TJobResult::kDone) << ch->ResultMessage();
  EXPECT_EQ(length, 100);
  EXPECT_EQ(text, "Uploading EE <0x0000-0x0063>");
  EXPECT_EQ(JobOf(*ch).EeBuffer()[99], 'x');

  // A missing file, and a named pipe nobody writes into (which used to hold
  // the worker for ever), are refused alike.
  const fs::path pipe = dir / "pipe.bin";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  for (const fs::path& unreadable : {dir / "missing.bin", pipe}) {
    ASSERT_EQ(ch->PostEEWrite(0, 16, unreadable), TPostResult::kDone);
    RunToEnd();
    EXPECT_EQ(ch->JobResult(), TJobResult::kStepFailed) << unreadable;
    EXPECT_EQ(ch->ResultDetail(), "can't open file");
    EXPECT_EQ(ch->ResultMessage(), "Loading BIN file - failed...");
  }

  const fs::path empty = dir / "empty.bin";
  std::ofstream(empty, std::ios::binary).flush();
  ASSERT_EQ(ch->PostEEWrite(0, 16, empty), TPostResult::kDone);
  RunToEnd();
  EXPECT_EQ(ch->JobResult(), TJobResult::kStepFailed) << "an empty file writes nothing and says so";

  s.results["WriteEe"] = {Op::kCommFailure};
  ASSERT_EQ(ch->PostEEWrite(0, 16, bin), TPostResult::kDone);
  RunToEnd();
  EXPECT_EQ(ch->JobResult(), TJobResult::kStepFailed);
  EXPECT_EQ(ch->ResultMessage(), "Uploading EE - comunication failed...");
  EXPECT_EQ(s.callCount["WriteEe"], 1 + 4);
}

}  // namespace

// The window gives up a job stuck in its head read and posts another while
// the worker's pass is still inside that head read. The old pass may not end
// or report the new job: the new one runs its own steps and its own file.
TEST_F(JobEngine, APassOfAnAbandonedJobNeverEndsTheJobPostedAfterIt) {
  const fs::path out = dir / "after.hex";
  std::atomic<bool> abandoned{false};
  s.during = [&](CLinkSession&, const std::string& op) {
    if (op != "ReadHead" || abandoned.load()) return;
    ch->AbandonJob();  // the window's timeout
    EXPECT_EQ(ch->PostDownload(out), TPostResult::kDone);
    // Only now: the test waits for the download, not for the gap between.
    abandoned.store(true);
  };
  ASSERT_EQ(ch->PostReadHead(), TPostResult::kDone);
  ASSERT_TRUE(WaitFor([&] { return abandoned.load(); }, 10000ms));
  RunToEnd();
  EXPECT_EQ(ch->JobResult(), TJobResult::kDone) << ch->ResultMessage();
  EXPECT_EQ(s.calls, (Calls{"ReadHead", "ReadHead", "DownloadPages"}));
  EXPECT_TRUE(fs::exists(out)) << "the download reported done without storing";
}

// A job the link breaks off carries its own texts, never the last job's.
TEST_F(JobEngine, AJobBrokenOffByTheLinkHasItsOwnTexts) {
  s.results["ReadHead"] = {Op::kFailed};
  ASSERT_EQ(ch->PostReadHead(), TPostResult::kDone);
  RunToEnd();
  ASSERT_EQ(ch->ResultMessage(), "Read Head - comunication failed...");
  s.results["ReadHead"] = {Op::kDone};
  bool broken = false;
  s.during = [&](CLinkSession& chan, const std::string& op) {
    if (op != "ReadHead" || broken) return;
    broken = true;
    SessionOf(chan).BreakJob();  // as the idle check does when the unit stops answering
  };
  ASSERT_EQ(ch->PostReadHead(), TPostResult::kDone);
  RunToEnd();
  EXPECT_EQ(ch->JobResult(), TJobResult::kBrokenOff);
  EXPECT_EQ(ch->ResultDetail(), "Running process broken");
  EXPECT_NE(ch->ResultMessage(), "Read Head - comunication failed...");
  EXPECT_NE(ch->ResultMessage(), "");
}
