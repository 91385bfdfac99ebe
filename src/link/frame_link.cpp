// Request and reply frames, ACK/NACK bytes and exchange indices
// (frame_link.h). Frames are built and received in fixed buffers; nothing is
// allocated per exchange.

#include "link/frame_link.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint8_t kScrambleMask = 0xC6;
constexpr int kMostUnsure = 6;
// An announce that was on its way when the check byte went out comes before
// the check byte's answer; a few of them are passed over.
constexpr int kMostAnnouncesBeforeAnswer = 3;

int NextIndex(int index) { return index + 1 == 16 ? 2 : index + 1; }

// Bits 5 and 6 of an ACK/NACK byte are parities of its lower bits.
bool AckParityHolds(uint8_t b) {
  const int parity5 = ((b >> 1) ^ (b >> 3)) & 1;
  const int parity6 = (b ^ (b >> 2) ^ (b >> 4)) & 1;
  return ((b >> 5) & 1) == parity5 && ((b >> 6) & 1) == parity6;
}

void AppendText(char* text, size_t size, const char* tail) {
  const size_t used = std::strlen(text);
  if (used + 1 < size) std::snprintf(text + used, size - used, "%s", tail);
}

}  // namespace

CFrameLink::CFrameLink(CLinkPort& port, const CLinkClock& clock, CJobExchange& exchange, CCommLog& log,
                       const TLinkTiming& timing, IRestartJudge& judge)
    : port_(port), clock_(clock), exchange_(exchange), log_(log), timing_(timing), judge_(judge) {}

int CFrameLink::LineBaud() const { return port_.Baud() > 0 ? port_.Baud() : kAnnounceBaud; }

// The longest a drain may take: a read wait of quiet after what two whole
// frames need on the line at the rate it runs at, and some slack for the
// adapter. A unit that sends a byte now and then (one that announces itself
// again and again after a restart) must not hold the host for longer.
int CFrameLink::DrainBudgetMs() const {
  const int baud = LineBaud();
  return timing_.readWaitMs + kMostStrayBytes * 10 * 1000 / baud + 100;
}

// After a garbled answer more bytes may follow, and the unit may still be
// inside a request it heard wrongly: wait until the line has been quiet for a
// read wait, which is longer than the unit waits before abandoning a frame.
// The last byte read, or -1; ANNOUNCE_BYTE at once when a second announce
// comes: a unit that announces again and again has started afresh, and its
// announces would keep the line from ever being quiet.
int CFrameLink::WaitLineQuiet() {
  const int wait = port_.ReadTimeout();
  port_.SetReadTimeout(timing_.readWaitMs);
  const int64_t deadline = clock_.NowMs() + DrainBudgetMs();
  uint8_t b = 0;
  int last = -1;
  int announces = 0;
  for (int n = 0; n < kMostStrayBytes && clock_.NowMs() < deadline && port_.ReadByte(b); ++n) {
    last = b;
    if (b == ANNOUNCE_BYTE && ++announces >= 2) break;
  }
  if (wait >= 0) port_.SetReadTimeout(wait);
  return last;
}

// Drops what waits on the line; the last byte dropped, or -1. Two announces
// among them count as an announce last, whatever follows them.
int CFrameLink::DrainStrayBytes() {
  const int wait = port_.ReadTimeout();
  port_.SetReadTimeout(0);
  uint8_t b = 0;
  int last = -1;
  int announces = 0;
  for (int n = 0; n < kMostStrayBytes && port_.ReadByte(b); ++n) {
    last = b;
    if (b == ANNOUNCE_BYTE) ++announces;
  }
  if (wait >= 0) port_.SetReadTimeout(wait);
  return announces >= 2 ? ANNOUNCE_BYTE : last;
}

// The check byte's answer: the index of the unit's last exchange, or -1. A
// unit answers it at once, so the wait is that of the search for a unit.
int CFrameLink::ProbeIndex() {
  DrainStrayBytes();
  const int wait = port_.ReadTimeout();
  port_.SetReadTimeout(std::min(timing_.searchAnswerWaitMs, timing_.readWaitMs));
  port_.WriteByte(CHECK_BYTE);
  uint8_t b = 0;
  int got = port_.ReadByte(b);
  for (int skipped = 0; got && b == ANNOUNCE_BYTE && skipped < kMostAnnouncesBeforeAnswer; ++skipped)
    got = port_.ReadByte(b);
  if (wait >= 0) port_.SetReadTimeout(wait);
  if (!got || (b & 0x90) != 0x90 || !AckParityHolds(b)) return -1;
  return b & 0x0F;
}

int CFrameLink::StepsAhead(int index) const {
  // Indices run round 14 values: a wider window would reach back to the
  // answers of earlier exchanges.
  const int most = unsureExchanges_ < kMostUnsure ? unsureExchanges_ : kMostUnsure;
  int next = NextIndex(expectedIndex_);
  for (int carried = 0; carried <= most; ++carried) {
    if (next == index) return carried;
    next = NextIndex(next);
  }
  return -1;
}

void CFrameLink::TakeIndex(int index, int carriedOut) {
  doubtedIndex_ = -1;
  expectedIndex_ = index;
  unsureResolved_ = unsureExchanges_;
  unsureCarriedOut_ = carriedOut;
  unsureExchanges_ = 0;
  indexTaken_ = true;
}

TFrameResult CFrameLink::SendFrame(uint8_t what, int n, const uint8_t* data) {
  static const uint8_t kZero = 0;
  if (judge_.RestartSeen()) {
    std::snprintf(trace_, sizeof trace_, "<unit restarted>");
    return TFrameResult::kUnitRestarted;
  }
  // The connection procedures keep their own timing and drain the line
  // themselves; these two only serve a link that is made.
  const bool linked = exchange_.Connected();
  int stray = quietNeeded_ && linked ? WaitLineQuiet() : -1;
  quietNeeded_ = false;
  // An answer byte duplicated on the line would be read as this request's.
  // An announce among the stray bytes means the unit started afresh while
  // the host paused: the request must not reach a unit whose address is 0.
  if (linked && port_.Has()) {
    const int drained = DrainStrayBytes();
    if (drained >= 0 && stray != ANNOUNCE_BYTE) stray = drained;
  }
  if (stray == ANNOUNCE_BYTE && judge_.RestartWatched()) {
    announceSeen_ = true;
    signBase_ = expectedIndex_;
    if (judge_.CheckForRestart(TFrameResult::kNoAnswer) == TFrameResult::kUnitRestarted)
      return TFrameResult::kUnitRestarted;
  }
  announceSeen_ = false;
  restartIndexSeen_ = false;
  signBase_ = expectedIndex_;
  indexTaken_ = false;
  garbled_ = false;
  skipRepeats_ = linked && tunnelProbe_ == 0;
  if (n <= 0 || !data) {
    n = 1;
    data = &kZero;
  }
  if (n > 256) n = 256;

  const bool scrambled = (what & 0x0F) == SND_DATA;
  txFrame_[0] = what;
  txFrame_[1] = static_cast<uint8_t>(n & 0xFF);
  for (int i = 0; i < n; ++i)
    txFrame_[2 + i] = scrambled ? static_cast<uint8_t>((data[i] ^ kScrambleMask) + i + 1) : data[i];
  const uint16_t crc = FrameCrc(txFrame_, n + 2);
  txFrame_[2 + n] = static_cast<uint8_t>(crc & 0xFF);
  txFrame_[3 + n] = static_cast<uint8_t>(crc >> 8);

  if (log_.On()) {
    uint8_t plain[2 + 256 + 2];
    std::memcpy(plain, txFrame_, static_cast<size_t>(n) + 4);
    std::memcpy(plain + 2, data, static_cast<size_t>(n));
    log_.Frame(1, plain, n + 4, 0);
  }
  port_.WriteBytes(txFrame_, n + 4);

  char summary[32];
  std::snprintf(summary, sizeof summary, " [%02x|%02x|%02x..]", what, n & 0xFF, data[0]);

  const TFrameResult result = (what & 1) ? ReceiveFrame() : ReceiveAck();
  skipRepeats_ = false;
  // An exchange that did not end cleanly, or whose answer showed that the
  // unit carried out exchanges the host had given up on, leaves the pages
  // just written in doubt: an ACK the line made out of a NACK, or a frame
  // the unit took shifted, only shows in the exchanges around it.
  if (result != TFrameResult::kDone || (indexTaken_ && unsureCarriedOut_ != 0)) answerDoubt_ = true;
  if (result != TFrameResult::kDone) {
    AppendText(trace_, sizeof trace_, summary);
    // No valid index came back: the unit may or may not have done it.
    if (!indexTaken_ && expectedIndex_ >= 0) ++unsureExchanges_;
    // A refused request may have left bytes in the unit's frame parser (a
    // doubled byte ends the unit's frame early). A request sent before the
    // unit abandons them is read shifted and refused in turn, on every
    // attempt; after a quiet line the unit starts afresh.
    quietNeeded_ = garbled_ || result == TFrameResult::kRefused;
  }
  const TFrameResult checked = judge_.CheckForRestart(result);
  log_.NewLine();
  return checked;
}

// A valid ACK that repeats the index of the last exchange is no answer to a
// new request: it is a copy of the last answer that the line doubled.
bool CFrameLink::RepeatedAck(uint8_t b) const {
  if (!skipRepeats_ || expectedIndex_ <= 0 || (b & 0x90) != 0x90 || (b & 0x0F) != expectedIndex_) return false;
  return AckParityHolds(b);
}

TFrameResult CFrameLink::ReceiveAck() {
  uint8_t b = 0;
  int got = port_.ReadByte(b);
  for (int copies = 0; got && copies < 2 && RepeatedAck(b); ++copies) got = port_.ReadByte(b);
  if (got && b == ANNOUNCE_BYTE) announceSeen_ = true;
  if (tunnelProbe_ == 1 && got) {
    // A unit reached through a tunnel answers the probe twice: once itself,
    // once the relaying unit.
    port_.SetReadTimeout(timing_.tunnelProbeWaitMs);
    uint8_t second = 0;
    const int more = port_.ReadByte(second);
    port_.SetReadTimeout(timing_.readWaitMs);
    if (more) {
      tunnelProbe_ = 2;
      b = second;
    } else {
      tunnelProbe_ = 0;
    }
  }
  if (!got) {
    std::snprintf(trace_, sizeof trace_, "<NO ack/nack>");
    log_.Text(trace_);
    return TFrameResult::kNoAnswer;
  }
  return CheckAck(b);
}

TFrameResult CFrameLink::CheckAck(uint8_t b) {
  const int i = b & 0x0F;
  if (!AckParityHolds(b)) {
    std::snprintf(trace_, sizeof trace_, (b & 0x10) ? "<BAD ACK %i (0x%02x)>" : "<BAD NACK %i (0x%02x)>", i, b);
    log_.Text(trace_);
    garbled_ = true;
    return TFrameResult::kRefused;
  }
  if (RestartSign(i)) restartIndexSeen_ = true;
  TFrameResult result = TFrameResult::kDone;
  int carried = -1;
  if (b & 0x10) {
    std::snprintf(trace_, sizeof trace_, "[ACK %i]", i);
    if (expectedIndex_ >= 0) {
      carried = StepsAhead(i);
      if (carried < 0) {
        std::snprintf(trace_, sizeof trace_, "<ACK index error %i <= %i>", NextIndex(expectedIndex_), i);
        result = TFrameResult::kAckIndexError;
        garbled_ = true;
      }
    }
  } else {
    std::snprintf(trace_, sizeof trace_, "[NACK %i]", i);
    result = TFrameResult::kRefused;
    exchange_.CountNack();
    // A NACK repeats the index of the last exchange the unit did.
    if (expectedIndex_ >= 0) {
      const int ahead = i == expectedIndex_ ? -1 : StepsAhead(i);
      carried = i == expectedIndex_ ? 0 : (ahead >= 0 && ahead < unsureExchanges_ ? ahead + 1 : -1);
      if (carried < 0) {
        std::snprintf(trace_, sizeof trace_, "<NACK index error %i <= %i>", expectedIndex_, i);
        result = TFrameResult::kNackIndexError;
        garbled_ = true;
      }
    }
  }
  // One byte with a stray index may be a corrupted answer whose parity
  // happens to hold: while connected, such an index is taken only when the
  // next answer does not fit the expected one either, and the exchange
  // counts as unsure until then.
  if (carried < 0 && expectedIndex_ >= 0 && skipRepeats_ && doubtedIndex_ < 0) {
    doubtedIndex_ = i;
  } else {
    doubtedIndex_ = -1;
    TakeIndex(i, carried);
  }
  log_.Text(trace_);
  return result;
}

// The longest a reply frame of `length` data bytes may take once its first
// byte came: twice the read wait and twice its time on the line.
int CFrameLink::FrameBudgetMs(int length) const {
  const int baud = LineBaud();
  const int wait = port_.ReadTimeout() > 0 ? port_.ReadTimeout() : timing_.readWaitMs;
  return 2 * wait + 2 * (length + 5) * 10 * 1000 / baud;
}

bool CFrameLink::TakeAnswerDoubt() {
  const bool doubt = answerDoubt_;
  answerDoubt_ = false;
  return doubt;
}

TFrameResult CFrameLink::ReceiveFrame() {
  replyData_ = rxData_;
  auto fail = [this](TFrameResult code, const char* text) {
    std::snprintf(trace_, sizeof trace_, "%s", text);
    log_.Text(trace_);
    return code;
  };
  uint8_t b = 0;
  int got = port_.ReadByte(b);
  for (int copies = 0; got && copies < 2 && RepeatedAck(b); ++copies) got = port_.ReadByte(b);
  if (!got) return fail(TFrameResult::kNoAnswer, "<error rdmsg WHAT>");
  if (b == ANNOUNCE_BYTE) announceSeen_ = true;
  rxFrame_[0] = b;
  if (b & 0x80) {
    garbled_ = true;
    return AckInsteadOfFrame(CheckAck(b));
  }
  if (!port_.ReadByte(b)) return fail(TFrameResult::kRefused, "<error rdmsg INDEX>");
  rxFrame_[1] = b;
  if (!port_.ReadByte(b)) return fail(TFrameResult::kLengthMissing, "<error rdmsg DLEN>");
  rxFrame_[2] = b;
  const int dlen = b;
  const int length = dlen == 0 ? 256 : dlen;
  rxLength_ = length;
  // Each byte has its read wait, and the whole frame a deadline: a unit that
  // restarted in the middle of its answer sends an announce now and then,
  // which would otherwise be read as data, one read wait at a time.
  const int64_t deadline = clock_.NowMs() + FrameBudgetMs(length);
  for (int i = 0; i < length; ++i) {
    if ((i & 15) == 15 && clock_.NowMs() > deadline) {
      std::snprintf(trace_, sizeof trace_, "<error rdmsg D %i>", i);
      log_.Text(trace_);
      return TFrameResult::kDataMissing;
    }
    if (!port_.ReadByte(rxData_[i])) {
      std::snprintf(trace_, sizeof trace_, "<error rdmsg D %i>", i);
      log_.Text(trace_);
      return TFrameResult::kDataMissing;
    }
  }
  uint8_t crcLow = 0, crcHigh = 0;
  if (!port_.ReadByte(crcLow)) return fail(TFrameResult::kCrcLowMissing, "<error rdmsg CRCLO>");
  if (!port_.ReadByte(crcHigh)) return fail(TFrameResult::kCrcHighMissing, "<error rdmsg CRCHI>");
  if (crcLow + 256 * crcHigh != FrameCrc(rxFrame_, length + 3)) {
    garbled_ = true;
    return fail(TFrameResult::kCrcMismatch, "<CRC_ER>");
  }

  for (int i = 0; i < length; ++i)
    rxData_[i] = static_cast<uint8_t>(static_cast<uint8_t>(rxData_[i] - (dlen - i)) ^ kScrambleMask);
  const int index = rxFrame_[1];
  log_.Frame(0, rxData_, length, index);
  if (RestartSign(index)) restartIndexSeen_ = true;

  if (expectedIndex_ >= 0) {
    const int carried = StepsAhead(index);
    if (carried < 0) {
      std::snprintf(trace_, sizeof trace_, "<DATA index error %i <- %i>", NextIndex(expectedIndex_), index);
      log_.Text(trace_);
      TakeIndex(index, -1);
      return TFrameResult::kReplyIndexError;
    }
    TakeIndex(index, carried);
    return TFrameResult::kDone;
  }
  TakeIndex(index, -1);
  return TFrameResult::kDone;
}

TFrameResult CFrameLink::SendArgument(uint8_t what, uint32_t v, int width) {
  const TCommandArgument argument = CommandArgument(v, width);
  return SendFrame(what, argument.width, argument.bytes);
}

TFrameResult CFrameLink::SendCmd(uint8_t what) { return SendArgument(what, 0, 1); }
TFrameResult CFrameLink::SendCmdByte(uint8_t what, uint8_t b) { return SendArgument(what, b, 1); }

// The check byte is answered with the index of the unit's last exchange.
TFrameResult CFrameLink::SendCheckByte() {
  ClearRestartSigns();
  signBase_ = expectedIndex_;
  port_.WriteByte(CHECK_BYTE);
  return ReceiveAck();
}

// ReceiveAck moves the probe from 1 to 2 when a second answer follows.
bool CFrameLink::AnsweredTwice(uint8_t what, uint8_t value) {
  tunnelProbe_ = 1;
  SendCmdByte(what, value);  // only the number of answer bytes matters
  const bool twice = tunnelProbe_ == 2;
  tunnelProbe_ = 0;
  return twice;
}

void CFrameLink::ResetIndex(int index) {
  expectedIndex_ = index;
  unsureExchanges_ = 0;
}

void CFrameLink::ClearRestartSigns() {
  announceSeen_ = false;
  restartIndexSeen_ = false;
}

// A fresh bootloader answers with index 0 (nothing done since its start) or
// 1 (its first exchange); a running link's indices go round from 15 to 2.
bool CFrameLink::RestartSign(int index) const {
  if (!judge_.RestartWatched() || signBase_ < 0) return false;
  return (index == 0 && signBase_ >= 1) || (index == 1 && signBase_ >= 2);
}

void CFrameLink::SetTrace(const char* text) { std::snprintf(trace_, sizeof trace_, "%s", text); }
