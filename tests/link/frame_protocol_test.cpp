// The frame protocol at byte level against a scripted unit on a virtual line.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "link/link_session.h"
#include "link/virtual_line.h"
#include "scripted_unit.h"
#include "tests/support/result_print.h"
#include "tests/support/session_access.h"

namespace {

using Bytes = std::vector<uint8_t>;
using R = TFrameResult;

// The port is swapped for a virtual one directly, with no opener, so these tests run at a fixed
// speed.
class FrameProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    CSessionAccess::Port(*ch) = std::make_unique<CVirtualPort>(line);
    ch->Port().SetReadTimeout(5);
    unit.AttachTo(*line);
  }
  // Bytes the host will find waiting, as if the unit had sent them already.
  void Queue(const Bytes& bytes) { line->Peer().Write(bytes.data(), bytes.size()); }
  // Check bytes appear as 0xBF so that they and command codes share one list in send order.
  std::vector<int> Whats() {
    std::vector<int> w;
    for (const auto& r : unit.Requests()) w.push_back(r.check ? 0xBF : r.what);
    return w;
  }

  std::shared_ptr<CVirtualLine> line = std::make_shared<CVirtualLine>();
  std::unique_ptr<CLinkSession> ch = std::make_unique<CLinkSession>();
  CScriptedUnit unit;
};

TEST(FrameCrcTest, KnownValues) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  // Zero bytes give the start value 1. The NOP header {0x00,0x01,0x00} gives 0x1BB3, which the NOP
  // test below sends low byte first.
  EXPECT_EQ(CFrameLink::FrameCrc(abc, 3), 0x7BE7);
  EXPECT_EQ(CFrameLink::FrameCrc(abc, 0), 1);
  const uint8_t nop[] = {0x00, 0x01, 0x00};
  EXPECT_EQ(CFrameLink::FrameCrc(nop, 3), 0x1BB3);
}

TEST_F(FrameProtocol, NopRequestIsTheFiveKnownBytes) {
  EXPECT_EQ(ch->Frames().SendCmd(NOP), R::kDone);
  // NOP is what 0x00, dlen 1, one zero data byte, then CRC 0x1BB3 as B3 1B. The default ACK then
  // moves the expected index from 0 to 1.
  EXPECT_EQ(Bytes(CSessionAccess::TxFrame(*ch), CSessionAccess::TxFrame(*ch) + 5),
            (Bytes{0x00, 0x01, 0x00, 0xB3, 0x1B}));
  EXPECT_EQ(CSessionAccess::ExpectedIndex(*ch), 1);
  EXPECT_STREQ(ch->Trace(), "[ACK 1]");
}

TEST_F(FrameProtocol, EmptyRequestSendsOneZeroByteAndLongOnesAreCut) {
  // A request with no data still carries one zero byte. Data past 256 bytes is cut, and the 256
  // that remain go out with dlen 0.
  EXPECT_EQ(ch->Frames().SendFrame(ST, 0, nullptr), R::kDone);
  Bytes big(300, 0x42);
  EXPECT_EQ(ch->Frames().SendFrame(ST, 300, big.data()), R::kDone);
  const auto req = unit.Requests();
  ASSERT_EQ(req.size(), 2u);
  EXPECT_EQ(req[0].plain, Bytes{0});
  EXPECT_EQ(req[1].dlen, 0);
  EXPECT_EQ(req[1].plain.size(), 256u);
  EXPECT_TRUE(req[1].crcOk);
}

TEST_F(FrameProtocol, FullLengthMeansDlenZeroBothWays) {
  Bytes page(256);
  for (int i = 0; i < 256; ++i) page[i] = static_cast<uint8_t>(i * 7 + 3);
  ASSERT_EQ(ch->Frames().SendFrame(PAGE_ERPG | PAGE_WRPG | SND_DATA, 256, page.data()), R::kDone);
  std::memcpy(unit.memory + 0x100, page.data(), 256);
  ASSERT_EQ(ch->Frames().ReadPage(0x100, 256), R::kDone);
  const auto req = unit.Requests();
  EXPECT_EQ(req[0].dlen, 0);
  EXPECT_TRUE(req[0].crcOk);
  EXPECT_EQ(req[0].plain, page);
  // ReadPage asks for 256 bytes with a count byte of 0, and the reply frame's own dlen (byte 2) is
  // 0 as well.
  EXPECT_EQ(req.back().what, PAGE_RDPG | GET_DATA);
  EXPECT_EQ(req.back().plain, Bytes{0});
  EXPECT_EQ(CSessionAccess::RxFrame(*ch)[2], 0);
  EXPECT_EQ(Bytes(ch->Reply(), ch->Reply() + 256), page);
}

TEST_F(FrameProtocol, OnlySndDataIsScrambled) {
  const Bytes plain = {0x01, 0x02, 0xC6, 0xFF};
  // Only requests whose low nibble is SND_DATA are scrambled. Example: 0xFF^0xC6=0x39 at i=3 plus
  // 4 gives 0x3D.
  for (uint8_t what : {uint8_t(SND_DATA), uint8_t(PAGE_ERPG | PAGE_WRPG | SND_DATA), uint8_t(ST), uint8_t(GET_DATA)}) {
    SCOPED_TRACE(what);
    unit.ClearRequests();
    ch->Frames().SendFrame(what, 4, plain.data());
    const auto req = unit.Requests();
    ASSERT_EQ(req.size(), 1u);
    EXPECT_TRUE(req[0].crcOk);  // the checksum covers the bytes as sent
    if ((what & 0x0F) == SND_DATA) {
      EXPECT_EQ(req[0].wire, (Bytes{0xC8, 0xC6, 0x03, 0x3D}));
      EXPECT_EQ(req[0].plain, plain);
    } else {
      EXPECT_EQ(req[0].wire, plain);
    }
  }
}

// Expected index before the check, byte received, result, expected index after, and trace text.
struct TAckCase {
  int expected;
  uint8_t byte;
  TFrameResult result;
  int expectedAfter;
  const char* text;
};

TEST_F(FrameProtocol, AckCheckParityAndIndices) {
  // 0x90 has the ACK bit and index 0 but the wrong parity bits (AckByte(0) is 0xD0), and 0x81
  // likewise differs from 0xC1. A valid NACK is refused, and when its index differs the host
  // adopts it, e.g. 3 becoming 5. After 15 the next accepted index is 2, as in Next.
  const TAckCase cases[] = {
      {0, 0x91, R::kDone, 1, "[ACK 1]"},
      {3, 0x94, R::kDone, 4, "[ACK 4]"},
      {5, 0x94, R::kAckIndexError, 4, "<ACK index error 6 <= 4>"},
      {14, CScriptedUnit::AckByte(15), R::kDone, 15, "[ACK 15]"},
      {15, CScriptedUnit::AckByte(2), R::kDone, 2, "[ACK 2]"},
      {15, CScriptedUnit::AckByte(1), R::kAckIndexError, 1, "<ACK index error 2 <= 1>"},
      {-1, CScriptedUnit::AckByte(9), R::kDone, 9, "[ACK 9]"},
      {0, 0x90, R::kRefused, 0, "<BAD ACK 0 (0x90)>"},
      {7, 0x81, R::kRefused, 7, "<BAD NACK 1 (0x81)>"},
      {5, 0x85, R::kRefused, 5, "[NACK 5]"},
      {3, 0x85, R::kNackIndexError, 5, "<NACK index error 3 <= 5>"},
      {-1, 0x85, R::kRefused, 5, "[NACK 5]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CSessionAccess::ExpectedIndex(*ch) = c.expected;
    EXPECT_EQ(ch->Frames().CheckAck(c.byte), c.result);
    EXPECT_EQ(CSessionAccess::ExpectedIndex(*ch), c.expectedAfter);
    EXPECT_STREQ(ch->Trace(), c.text);
  }
  EXPECT_EQ(CScriptedUnit::AckByte(1), 0x91);
  EXPECT_EQ(CScriptedUnit::AckByte(4), 0x94);
  EXPECT_EQ(CScriptedUnit::AckByte(11), 0x9B);
  EXPECT_EQ(CScriptedUnit::AckByte(14), 0x9E);
  EXPECT_EQ(CScriptedUnit::AckByte(0, false), 0x80);
  EXPECT_EQ(CScriptedUnit::AckByte(5, false), 0x85);
}

struct TFrameCase {
  const char* name;
  Bytes bytes;
  TFrameResult result;
  const char* text;
};

TEST_F(FrameProtocol, ReplyFrameResultCodes) {
  const Bytes good = CScriptedUnit::ReplyFrame(1, {0x11, 0x22});
  // Each cut ends the good frame one field earlier, so every missing field has its own result and
  // trace.
  auto cut = [&](size_t n) { return Bytes(good.begin(), good.begin() + static_cast<long>(n)); };
  Bytes badCrc = good;
  // One flipped bit in the CRC high byte leaves the length intact, so only the checksum comparison
  // fails.
  badCrc.back() ^= 0x01;
  const TFrameCase cases[] = {
      {"no WHAT", {}, R::kNoAnswer, "<error rdmsg WHAT>"},
      {"no INDEX", cut(1), R::kRefused, "<error rdmsg INDEX>"},
      {"no DLEN", cut(2), R::kLengthMissing, "<error rdmsg DLEN>"},
      {"no data 0", cut(3), R::kDataMissing, "<error rdmsg D 0>"},
      {"no data 1", cut(4), R::kDataMissing, "<error rdmsg D 1>"},
      {"no CRCLO", cut(5), R::kCrcLowMissing, "<error rdmsg CRCLO>"},
      {"no CRCHI", cut(6), R::kCrcHighMissing, "<error rdmsg CRCHI>"},
      {"bad checksum", badCrc, R::kCrcMismatch, "<CRC_ER>"},
      {"wrong index", CScriptedUnit::ReplyFrame(3, {0x11, 0x22}), R::kReplyIndexError, "<DATA index error 1 <- 3>"},
      {"ACK instead of frame", {0x91}, R::kAckInsteadOfFrame, "[ACK 1]"},
      {"ACK with wrong index", {CScriptedUnit::AckByte(5)}, AckInsteadOfFrame(R::kAckIndexError),
       "<ACK index error 1 <= 5>"},
      {"bad byte instead of frame", {0x90}, AckInsteadOfFrame(R::kRefused), "<BAD ACK 0 (0x90)>"},
      {"good", good, R::kDone, "<BAD ACK 0 (0x90)>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CSessionAccess::ExpectedIndex(*ch) = 0;
    // A preset trace shows which cases write their own text; the good frame leaves it as it was.
    ch->SetTrace("<BAD ACK 0 (0x90)>");
    Queue(c.bytes);
    EXPECT_EQ(ch->Frames().ReceiveFrame(), c.result);
    EXPECT_STREQ(ch->Trace(), c.text);
    // Drops whatever a case left unread so the next case starts on an empty line.
    line->Host().FlushInput();
  }
  // An index error still leaves the data and adopts the unit's index.
  CSessionAccess::ExpectedIndex(*ch) = 0;
  Queue(CScriptedUnit::ReplyFrame(3, {0x11, 0x22}));
  EXPECT_EQ(ch->Frames().ReceiveFrame(), R::kReplyIndexError);
  EXPECT_EQ(CSessionAccess::ExpectedIndex(*ch), 3);
  EXPECT_EQ(ch->Reply()[0], 0x11);
  EXPECT_EQ(ch->Reply()[1], 0x22);
  // Nothing after an ACK byte is read as part of the frame.
  CSessionAccess::ExpectedIndex(*ch) = 0;
  Queue({0x91, 0x42});
  EXPECT_EQ(ch->Frames().ReceiveFrame(), R::kAckInsteadOfFrame);
  uint8_t b = 0;
  EXPECT_EQ(ch->Port().ReadByte(b), 1);
  EXPECT_EQ(b, 0x42);
}

TEST_F(FrameProtocol, FailureAppendsTheRequestSummary) {
  unit.SetSilent(true);
  Bytes page(256, 0);
  page[0] = 0x3F;
  EXPECT_EQ(ch->Frames().SendFrame(PAGE_ERPG | PAGE_WRPG | SND_DATA, 256, page.data()), R::kNoAnswer);
  // With no answer, the trace gets the first three request bytes: what, dlen (00 for 256) and the
  // first data byte before scrambling.
  EXPECT_STREQ(ch->Trace(), "<NO ack/nack> [68|00|3f..]");
  unit.SetSilent(false);
  unit.SetAnswer([](const TRequest&) { return Bytes{0x85}; });
  CSessionAccess::ExpectedIndex(*ch) = 5;
  EXPECT_EQ(ch->Frames().SendCmdByte(ST, 0x07), R::kRefused);
  EXPECT_STREQ(ch->Trace(), "[NACK 5] [0c|01|07..]");
}

// Answers from a list, one per request; past the end the unit is silent.
CScriptedUnit::TAnswer Script(std::vector<Bytes> answers) {
  // List and position are shared, so every copy of the callback steps through the same answers.
  auto list = std::make_shared<std::vector<Bytes>>(std::move(answers));
  auto next = std::make_shared<size_t>(0);
  return [list, next](const TRequest&) -> std::optional<Bytes> {
    if (*next < list->size()) return (*list)[(*next)++];
    // An empty answer sends nothing, and it also skips DefaultAnswer, so the unit's index stays
    // put.
    return Bytes{};
  };
}

TEST_F(FrameProtocol, SetAddressRetriesAndStopsAtOnceOnIndexError) {
  struct {
    const char* name;
    std::vector<Bytes> answers;
    TFrameResult result;
    size_t requests;
  } cases[] = {
      {"two NACKs then ACK", {{0x80}, {0x80}, {0x91}}, R::kDone, 3},
      {"ACK with another index", {{CScriptedUnit::AckByte(6)}}, R::kOperationFailed, 1},
      {"silence", {}, R::kOperationFailed, 3},
      {"NACKs with another index", {{0xC1}, {0xC1}, {0xC1}}, R::kOperationFailed, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unit.ClearRequests();
    unit.SetAnswer(Script(c.answers));
    CSessionAccess::ExpectedIndex(*ch) = 0;
    EXPECT_EQ(ch->Frames().SetAddress(0x1234, 0), c.result);
    EXPECT_EQ(unit.Requests().size(), c.requests);
  }
}

// The width is what the device layer handed over for the unit on the line.
TEST_F(FrameProtocol, AddressWidthFollowsTheUnit) {
  struct {
    int unitWidth;
    Bytes data;
  } cases[] = {
      {2, {0x56, 0x34}},
      {3, {0x56, 0x34, 0x12}},
      {4, {0x56, 0x34, 0x12, 0x00}},
  };
  for (const auto& c : cases) {
    unit.ClearRequests();
    // The address goes low byte first, cut to the unit's width or padded with zero bytes, e.g.
    // 0x123456 at width 4 becomes 56 34 12 00.
    ch->SetFrameShape({c.unitWidth, false});
    EXPECT_EQ(ch->Frames().SetAddress(0x123456, PAGE_ERPG), R::kDone);
    ASSERT_EQ(unit.Requests().size(), 1u);
    EXPECT_EQ(unit.Requests()[0].what, PAGE_ERPG | SET_ADR);
    EXPECT_EQ(unit.Requests()[0].plain, c.data);
  }
}

TEST_F(FrameProtocol, PageWritesSendTheExpectedSequences) {
  const Bytes page(64, 0xAB);
  // Consecutive pages need no address; a jump does.
  EXPECT_EQ(ch->Frames().WritePage(0x40, 0x40, page.data(), 64), R::kDone);
  EXPECT_EQ(ch->Frames().WritePage(0x100, 0x80, page.data(), 64), R::kDone);
  // The jump from 0x40 to 0x100 puts one address request between the two page writes.
  EXPECT_EQ(Whats(), (std::vector<int>{0x68, 0x04, 0x68}));
  // A failed write sets the address again before the next attempt.
  unit.ClearRequests();
  int calls = 0;
  // The first page write gets no answer; the retry sets the address again before writing.
  unit.SetAnswer([&calls](const TRequest&) -> std::optional<Bytes> {
    if (calls++ == 0) return Bytes{};  // the first page write gets no answer
    return std::nullopt;
  });
  EXPECT_EQ(ch->Frames().WritePage(0x140, 0x140, page.data(), 64), R::kDone);
  EXPECT_EQ(Whats(), (std::vector<int>{0x68, 0x04, 0x68}));
  unit.SetAnswer(nullptr);
  // Partial write: address, page load, address, page write.
  unit.ClearRequests();
  EXPECT_EQ(ch->Frames().WriteAt(0x200, page.data(), 4), R::kDone);
  EXPECT_EQ(Whats(), (std::vector<int>{0x04, 0x10, 0x04, 0x68}));
  // A first page that holds the boot vector (dsPIC): load, bytes from 8 on,
  // then erase and write.
  unit.ClearRequests();
  ch->SetFrameShape({2, true});
  Bytes first(24);
  for (int i = 0; i < 24; ++i) first[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(ch->Frames().WritePage(0, 0, first.data(), 24), R::kDone);
  const auto req = unit.Requests();
  EXPECT_EQ(Whats(), (std::vector<int>{0x04, 0x10, 0x04, 0x08, 0x04, 0x60}));
  // Width 2 with the flag set: the second address request is 8, and the load carries bytes 8 to
  // 23. The final write sends all 24 bytes.
  EXPECT_EQ(req[2].plain, (Bytes{8, 0}));
  EXPECT_EQ(req[3].plain, Bytes(first.begin() + 8, first.end()));
  EXPECT_EQ(req[5].plain, first);
}

TEST_F(FrameProtocol, StoreAndLoadByteResults) {
  // A default unit keeps the stored byte in its memory image, so the load returns it.
  EXPECT_EQ(ch->Frames().StoreByte(0x60, 0x5A), TByteResult::kDone);
  uint8_t v = 0;
  EXPECT_EQ(ch->Frames().LoadByte(0x60, v), TByteResult::kDone);
  EXPECT_EQ(v, 0x5A);
  unit.SetAnswer([](const TRequest& r) -> std::optional<Bytes> {
    // A NACK to the address request stops both operations before the data command is sent.
    if ((r.what & 0x0F) == SET_ADR) return Bytes{0x80};
    return std::nullopt;
  });
  EXPECT_EQ(ch->Frames().StoreByte(0x60, 1), TByteResult::kAddressNotSet);
  EXPECT_EQ(ch->Frames().LoadByte(0x60, v), TByteResult::kAddressNotSet);
  unit.SetAnswer([](const TRequest& r) -> std::optional<Bytes> {
    if ((r.what & 0x0F) != SET_ADR) return Bytes{};
    return std::nullopt;
  });
  // The silent data command leaves the host's and the unit's counts apart, so any index is
  // accepted for the next address ACK.
  CSessionAccess::ExpectedIndex(*ch) = -1;
  EXPECT_EQ(ch->Frames().StoreByte(0x60, 1), TByteResult::kCommandFailed);
  CSessionAccess::ExpectedIndex(*ch) = -1;
  EXPECT_EQ(ch->Frames().LoadByte(0x60, v), TByteResult::kCommandFailed);
}

}  // namespace
