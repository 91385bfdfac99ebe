// The unit on the peer end of the in-process virtual line.

#include <gtest/gtest.h>

#include "line_unit.h"
#include "script_host.h"

namespace {

TEST(SimLineUnit, AnnouncesAndAnswersAtItsRateOnly) {
  auto line = std::make_shared<CVirtualLine>();
  // The unit runs on the line's peer end with the m328 preset. The host reads from the other end.
  CLineUnit unit(line, TScriptHost::ConfigOf("m328"));
  unit.Start();
  CVirtualLine::CEnd& host = line->Host();
  uint8_t b = 0;
  // After Start the host first hears 0xEF. The same byte comes again after PowerCycle, when the
  // announce count reaches 2.
  ASSERT_EQ(host.Read(b, 1000), 1);
  EXPECT_EQ(b, 0xEF);

  host.Write(TScriptHost::Frame(0x00, {}).data(), 5);
  ASSERT_EQ(host.Read(b, 1000), 1);
  EXPECT_EQ(b, 0x91);

  // The unit listens at 57600. At 115200 the check byte gets no reply within 100 ms, and back at
  // 57600 it is answered.
  host.SetBaud(115200);
  host.Write(kCheckByte);
  EXPECT_EQ(host.Read(b, 100), 0) << "a byte at the wrong rate is lost";
  host.SetBaud(57600);
  host.Write(kCheckByte);
  ASSERT_EQ(host.Read(b, 1000), 1);
  EXPECT_EQ(b, UnitAckByte(1, true));

  unit.PowerCycle();
  ASSERT_EQ(host.Read(b, 1000), 1);
  EXPECT_EQ(b, 0xEF);
  EXPECT_EQ(unit.With([](CUnitEngine& e) { return e.Stats().announces; }), 2);
}

}  // namespace
