// JOB_WRDIRECT through a channel with the device layer's operations, against
// a scripted bootloader: the special code first, then the bytes, unless they
// would touch the protected window.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "job/job_runner.h"
#include "link/port_opener.h"
#include "link/virtual_line.h"
#include "link/zek_chan.h"
#include "scripted_unit.h"
#include "tests/support/session_access.h"
#include "tests/support/wait_for.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kCom = 237;

struct TDirectWrite : ::testing::Test {
  // The virtual line is registered under kCom before OpenPort so the opener can find it. The unit
  // announces only after the worker thread runs, and SetUp waits until the link reports connected.
  void SetUp() override {
    ports->RegisterVirtualLine(kCom, line);
    chan.SetPortOpener(ports);
    unit.AttachTo(*line);
    ASSERT_EQ(chan.OpenPort(kCom, 57600), 0);
    ASSERT_EQ(chan.StartThread(), 0);
    unit.Announce();
    ASSERT_TRUE(WaitFor([&] { return chan.Connected() == 1; }));
  }
  void TearDown() override {
    chan.ClosePort();
  }
  // Returns true when the unit received a request with exactly this code that was not a check
  // request.
  bool SawRequest(uint8_t what) {
    for (const auto& r : unit.Requests())
      if (!r.check && r.what == what) return true;
    return false;
  }

  std::shared_ptr<CVirtualLine> line = std::make_shared<CVirtualLine>();
  std::shared_ptr<CPortOpener> ports = std::make_shared<CPortOpener>();
  CScriptedUnit unit;
  CZEKchan chan{MakeJobRunner()};
};

TEST_F(TDirectWrite, SkipsTheProtectedWindow) {
  JobOf(chan).Head().protectLow = 0x1000;
  JobOf(chan).Head().protectHigh = 0x1FFF;
  const uint8_t data[3] = {1, 2, 3};
  // The range 0x0FFE..0x1000 reaches protectLow by one byte, so the special code goes out but no
  // page erase and write follows it.
  EXPECT_EQ(chan.PostDirectWrite(0x0FFE, data, 3), TPostResult::kDone);  // touches the window
  EXPECT_TRUE(SawRequest(SND_SPEC));
  EXPECT_FALSE(SawRequest(PAGE_ERPG | PAGE_WRPG | SND_DATA));
  // The range 0x2000..0x2002 lies above protectHigh 0x1FFF, so the bytes are written and arrive
  // unchanged as the payload of the last request.
  EXPECT_EQ(chan.PostDirectWrite(0x2000, data, 3), TPostResult::kDone);
  EXPECT_TRUE(SawRequest(PAGE_ERPG | PAGE_WRPG | SND_DATA));
  EXPECT_EQ(unit.Requests().back().plain, Bytes(data, data + 3));
}

}  // namespace
