// The communication log with its switch on: line layout, direction marks,
// time stamps, decoded frames; and nothing at all with the switch off.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "link/comm_log.h"
#include "link/virtual_line.h"
#include "link/zek_chan.h"
#include "tests/support/channel_inspector.h"
#include "scripted_unit.h"
#include "tests/support/result_print.h"

namespace fs = std::filesystem;

namespace {

std::atomic<int64_t> fakeNow{0};
int64_t FakeClock() { return fakeNow.load(); }

class CommLog : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/rizavazi-log-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    oldDir = fs::current_path();
    fs::current_path(dir);
    CommLogReset();
    CommLogSetClock(&FakeClock);
    fakeNow.store(0);
    SessionOf(*ch).portHandle = std::make_unique<CVirtualPort>(line);
    SessionOf(*ch).SetReadTimeout(5);
    unit.AttachTo(*line);
  }
  void TearDown() override {
    CommLogSetSwitch(false);
    CommLogReset();
    CommLogSetClock(nullptr);
    fs::current_path(oldDir);
    fs::remove_all(dir);
  }
  std::string Log() {
    CommLogFlush(1);
    std::ifstream in(dir / "log.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir, oldDir;
  std::shared_ptr<CVirtualLine> line = std::make_shared<CVirtualLine>();
  std::unique_ptr<CZEKchan> ch = std::make_unique<CZEKchan>();
  CScriptedUnit unit;
};

TEST_F(CommLog, SwitchOffWritesNothing) {
  CommLogSetSwitch(false);
  EXPECT_EQ(CommLogGate(), 1);
  EXPECT_EQ(SessionOf(*ch).SendCmd(NOP), TFrameResult::kDone);
  CommLogText("{JOB_RDHEAD}");
  CommLogFlush(1);
  EXPECT_FALSE(fs::exists(dir / "log.log"));
  EXPECT_EQ(SessionOf(*ch).expectedIndex, 1);  // the link works the same
}

TEST_F(CommLog, NopExchangeLine) {
  CommLogSetSwitch(true);
  EXPECT_EQ(CommLogGate(), 0);  // opens the file and begins the first line at 0 ms
  CommLogNewLine();
  fakeNow.store(35);
  // The unit answers 3 ms after the request.
  unit.SetAnswer([](const TRequest&) -> std::optional<std::vector<uint8_t>> {
    fakeNow.store(38);
    return std::vector<uint8_t>{0x91};
  });
  EXPECT_EQ(SessionOf(*ch).SendCmd(NOP), TFrameResult::kDone);
  EXPECT_EQ(Log(), "\n0000ms:\n0035ms:[out:NOP:00] W:00,01,00,b3,1b,R:<+0003ms>91,[ACK 1] ");
}

TEST_F(CommLog, FramesFlagsStampsAndEvents) {
  CommLogSetSwitch(true);
  CommLogGate();
  unit.SetAnswer([](const TRequest& r) -> std::optional<std::vector<uint8_t>> {
    if ((r.what & 0x0F) == GET_DATA) return CScriptedUnit::ReplyFrame(2, {0xAB, 0xCD});
    return std::nullopt;
  });
  const uint8_t data[2] = {0x12, 0x34};
  SessionOf(*ch).SendFrame(PAGE_ERPG | PAGE_WRPG | SND_DATA, 2, data);  // logged with the plain data
  CommLogText("{JOB_LD}");  // as the worker writes a job tag: on a line of its own
  CommLogNewLine();
  fakeNow.store(7);
  SessionOf(*ch).SendCmdByte(PAGE_RDPG | GET_DATA, 2);
  fakeNow.store(12);
  unit.SetSilent(true);
  SessionOf(*ch).SendCmd(NOP);
  const std::string log = Log();
  EXPECT_NE(log.find("[out:(erpg)(wrpg)SND_DATA:1234] W:68,02,"), std::string::npos) << log;
  EXPECT_NE(log.find("d5,f4,d1,55,R:91,[ACK 1] \n0000ms:{JOB_LD} \n"), std::string::npos) << log;
  // A new line 7 ms later; both bytes of the reply in the same millisecond
  // carry one stamp only.
  EXPECT_NE(log.find("\n0007ms:[out:(rdpg)GET_DATA:02] W:19,01,02,"), std::string::npos) << log;
  EXPECT_NE(log.find("R:01,02,02,"), std::string::npos) << log;
  EXPECT_NE(log.find("[in(2):abcd] "), std::string::npos) << log;
  EXPECT_NE(log.find("\n0005ms:[out:NOP:00] W:00,01,00,b3,1b,<NO ack/nack> "), std::string::npos) << log;
}

TEST_F(CommLog, WorkerWritesJobTagsAndConnectionEvents) {
  CommLogSetSwitch(true);
  CommLogSetClock(nullptr);
  auto* unitPtr = &unit;
  EXPECT_EQ(ch->StartThread(), 0);
  unitPtr->Announce();
  for (int i = 0; i < 5000 && !ch->Connected(); ++i) usleep(1000);
  ASSERT_EQ(ch->Connected(), 1);
  int value = 0;
  EXPECT_EQ(ch->PostLoad(0x10, value), TPostResult::kDone);
  EXPECT_EQ(ch->StopThread(), 0);
  const std::string log = Log();
  EXPECT_NE(log.find("conected after Begin"), std::string::npos) << log;
  EXPECT_NE(log.find("{JOB_LD} "), std::string::npos) << log;
  EXPECT_NE(log.find("[out:LD:00]"), std::string::npos) << log;
  EXPECT_NE(log.find("[out:RESET:00]"), std::string::npos) << log;
}

}  // namespace
