// Two core contexts in one process: each one's COM numbers open its own lines,
// so two windows or two tests never talk on each other's line.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "archive/core_context.h"
#include "link/virtual_line.h"
#include "link/link_session.h"

namespace {

// Beyond the numbers that name a device: without a registered line it opens nothing.
constexpr int kCom = 247;

struct TContextOnLine {
  TContextOnLine() {
    core.ports->RegisterVirtualLine(kCom, line);
    chan.SetPortOpener(core.ports);
  }
  ~TContextOnLine() { chan.CloseLink(); }

  CCoreContext core;
  std::shared_ptr<CVirtualLine> line = std::make_shared<CVirtualLine>();
  CLinkSession chan;
};

TEST(CoreContext, EachContextsComNumberOpensItsOwnLine) {
  TContextOnLine a, b;
  ASSERT_EQ(a.chan.OpenPort(kCom, 57600), 0) << a.chan.Exchange().Message();
  ASSERT_EQ(b.chan.OpenPort(kCom, 57600), 0) << b.chan.Exchange().Message();

  a.chan.Port().WriteByte(0x11);
  b.chan.Port().WriteByte(0x22);
  uint8_t byte = 0;
  ASSERT_EQ(a.line->Peer().Read(byte, 1000), 1);
  EXPECT_EQ(byte, 0x11);
  ASSERT_EQ(b.line->Peer().Read(byte, 1000), 1);
  EXPECT_EQ(byte, 0x22);
  EXPECT_EQ(a.line->Peer().Pending(), 0u);
  EXPECT_EQ(b.line->Peer().Pending(), 0u);

  // What the unit on one line says reaches only the channel on it.
  b.line->Peer().Write(0x33);
  a.chan.Port().SetReadTimeout(50);
  b.chan.Port().SetReadTimeout(1000);
  EXPECT_EQ(a.chan.Port().ReadByte(byte), 0);
  ASSERT_EQ(b.chan.Port().ReadByte(byte), 1);
  EXPECT_EQ(byte, 0x33);

  // A line taken away in one context stays in the other.
  a.core.ports->UnregisterPort(kCom);
  EXPECT_EQ(a.chan.OpenPort(kCom, 57600), 1);
  EXPECT_EQ(a.chan.Exchange().Message(), "COM Open - port COM247 cann't be opened");
  EXPECT_EQ(b.chan.OpenPort(kCom, 57600), 0) << b.chan.Exchange().Message();
}

TEST(CoreContext, AChannelWithoutAnOpenerSeesNoContextsLines) {
  TContextOnLine registered;
  CLinkSession plain;
  EXPECT_EQ(plain.OpenPort(kCom, 57600), 1);
  EXPECT_EQ(plain.Exchange().Message(), "COM Open - port COM247 cann't be opened");
}

}  // namespace
