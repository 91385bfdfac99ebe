// The communication log with a file: line layout, direction marks, time
// stamps, decoded frames, the port each line names; and nothing at all
// without a file.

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
#include "link/link_session.h"
#include "link/zek_chan.h"
#include "tests/support/session_access.h"
#include "scripted_unit.h"
#include "tests/support/result_print.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::atomic<int64_t> fakeNow{0};

class CommLog : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/rizavazi-log-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    file = std::make_shared<CCommLogFile>(dir / "log.log", [] { return fakeNow.load(); });
    fakeNow.store(0);
    CSessionAccess::Port(*ch) = std::make_unique<CVirtualPort>(line);
    ch->Port().SetReadTimeout(5);
    unit.AttachTo(*line);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string Log() {
    ch->Log().Flush(true);
    std::ifstream in(dir / "log.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir;
  std::shared_ptr<CCommLogFile> file;
  std::shared_ptr<CVirtualLine> line = std::make_shared<CVirtualLine>();
  std::unique_ptr<CLinkSession> ch = std::make_unique<CLinkSession>();
  CScriptedUnit unit;
};

TEST_F(CommLog, WithoutAFileNothingIsWritten) {
  EXPECT_EQ(ch->Log().Gate(), 1);
  EXPECT_EQ(ch->Frames().SendCmd(NOP), TFrameResult::kDone);
  ch->Log().Text("{JOB_RDHEAD}");
  ch->Log().Flush(true);
  EXPECT_FALSE(fs::exists(dir / "log.log"));
  EXPECT_EQ(CSessionAccess::ExpectedIndex(*ch), 1);  // the link works the same
}

TEST_F(CommLog, NopExchangeLine) {
  ch->Log().SetFile(file);
  EXPECT_EQ(ch->Log().Gate(), 0);  // opens the file and begins the first line at 0 ms
  ch->Log().NewLine();
  fakeNow.store(35);
  // The unit answers 3 ms after the request.
  unit.SetAnswer([](const TRequest&) -> std::optional<std::vector<uint8_t>> {
    fakeNow.store(38);
    return std::vector<uint8_t>{0x91};
  });
  EXPECT_EQ(ch->Frames().SendCmd(NOP), TFrameResult::kDone);
  EXPECT_EQ(Log(), "\n0000ms:\n0035ms:[out:NOP:00] W:00,01,00,b3,1b,R:<+0003ms>91,[ACK 1] ");
}

TEST_F(CommLog, FramesFlagsStampsAndEvents) {
  ch->Log().SetFile(file);
  ch->Log().Gate();
  unit.SetAnswer([](const TRequest& r) -> std::optional<std::vector<uint8_t>> {
    if ((r.what & 0x0F) == GET_DATA) return CScriptedUnit::ReplyFrame(2, {0xAB, 0xCD});
    return std::nullopt;
  });
  const uint8_t data[2] = {0x12, 0x34};
  ch->Frames().SendFrame(PAGE_ERPG | PAGE_WRPG | SND_DATA, 2, data);  // logged with the plain data
  ch->Log().Text("{JOB_LD}");  // as the worker writes a job tag: on a line of its own
  ch->Log().NewLine();
  fakeNow.store(7);
  ch->Frames().SendCmdByte(PAGE_RDPG | GET_DATA, 2);
  fakeNow.store(12);
  unit.SetSilent(true);
  ch->Frames().SendCmd(NOP);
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

// Two ports at once in one file: every line says whose it is, and an exchange
// of one port never lands inside a line of the other.
TEST_F(CommLog, TwoPortsWriteWholeLinesThatNameTheirPort) {
  auto otherLine = std::make_shared<CVirtualLine>();
  CScriptedUnit otherUnit;
  otherUnit.AttachTo(*otherLine);
  CLinkSession other;
  CSessionAccess::Port(other) = std::make_unique<CVirtualPort>(otherLine);
  other.Port().SetReadTimeout(5);
  ch->Log().SetFile(file);
  ch->Log().SetPortName("COM3");
  other.Log().SetFile(file);
  other.Log().SetPortName("/dev/ttyUSB1");
  for (int i = 0; i < 3; ++i) {
    fakeNow.store(10 * i);
    EXPECT_EQ(ch->Frames().SendCmd(NOP), TFrameResult::kDone);
    EXPECT_EQ(other.Frames().SendCmdByte(GET_DATA, 1), TFrameResult::kDone);
  }
  other.Log().Flush(true);
  std::istringstream lines(Log());
  std::string text;
  int com3 = 0, usb = 0;
  while (std::getline(lines, text)) {
    if (text.empty()) continue;
    if (text.rfind("COM3 ", 0) == 0) {
      ++com3;
      if (text.find("[out:") != std::string::npos) { EXPECT_EQ(text.find("GET_DATA"), std::string::npos) << text; }
    } else if (text.rfind("/dev/ttyUSB1 ", 0) == 0) {
      ++usb;
      if (text.find("[out:") != std::string::npos) { EXPECT_EQ(text.find("NOP"), std::string::npos) << text; }
    } else {
      ADD_FAILURE() << "a line without its port: " << text;
    }
  }
  EXPECT_GE(com3, 3);
  EXPECT_GE(usb, 3);
}

TEST_F(CommLog, WorkerWritesJobTagsAndConnectionEvents) {
  auto realClock = std::make_shared<CCommLogFile>(dir / "log.log");
  CZEKchan chan;
  ASSERT_EQ(chan.SetCommLog(realClock), 0);
  auto* unitPtr = &unit;
  EXPECT_EQ(chan.StartThread(std::make_unique<CVirtualPort>(line)), 0);
  unitPtr->Announce();
  ASSERT_TRUE(chan.WaitForLink(5s));
  int value = 0;
  EXPECT_EQ(chan.PostLoad(0x10, value), TPostResult::kDone);
  EXPECT_EQ(chan.StopThread(), 0);
  realClock->Flush(true);
  std::ifstream in(dir / "log.log");
  std::stringstream s;
  s << in.rdbuf();
  const std::string log = s.str();
  EXPECT_NE(log.find("conected after Begin"), std::string::npos) << log;
  EXPECT_NE(log.find("{JOB_LD} "), std::string::npos) << log;
  EXPECT_NE(log.find("[out:LD:00]"), std::string::npos) << log;
  EXPECT_NE(log.find("[out:RESET:00]"), std::string::npos) << log;
}

}  // namespace
