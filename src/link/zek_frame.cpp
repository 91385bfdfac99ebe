// Request and reply frames, ACK/NACK bytes and exchange indices. Frames are
// built and received in the channel's fixed buffers; nothing is allocated per
// exchange.
//
// A lost or garbled answer leaves the host not knowing whether the unit
// carried the request out: its index then counts one exchange further than
// the host expects. Such exchanges are counted (unsureExchanges), and the next
// answer may carry an index that far ahead; it is taken, and tells how many of
// them the unit did. Stray bytes from a garbled exchange are waited out and
// dropped before the next request, so that they are not read as its answer.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "link/link_session.h"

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

// The longest a drain may take: a read wait of quiet after what two whole
// frames need on the line at the rate it runs at, and some slack for the
// adapter. A unit that sends a byte now and then (one that announces itself
// again and again after a restart) must not hold the host for longer.
int CLinkSession::DrainBudgetMs() const {
  const int baud = portHandle && portHandle->Baud() > 0 ? portHandle->Baud() : kAnnounceBaud;
  return timing_.readWaitMs + kMostStrayBytes * 10 * 1000 / baud + 100;
}

// After a garbled answer more bytes may follow, and the unit may still be
// inside a request it heard wrongly: wait until the line has been quiet for a
// read wait, which is longer than the unit waits before abandoning a frame.
// The last byte read, or -1; ANNOUNCE_BYTE at once when a second announce
// comes: a unit that announces again and again has started afresh, and its
// announces would keep the line from ever being quiet.
int CLinkSession::WaitLineQuiet() {
  const int wait = readTimeout;
  SetReadTimeout(timing_.readWaitMs);
  const int64_t deadline = NowMs() + DrainBudgetMs();
  uint8_t b = 0;
  int last = -1;
  int announces = 0;
  for (int n = 0; n < kMostStrayBytes && NowMs() < deadline && ReadByte(b); ++n) {
    last = b;
    if (b == ANNOUNCE_BYTE && ++announces >= 2) break;
  }
  if (wait >= 0) SetReadTimeout(wait);
  return last;
}

// Drops what waits on the line; the last byte dropped, or -1. Two announces
// among them count as an announce last, whatever follows them.
int CLinkSession::DrainStrayBytes() {
  const int wait = readTimeout;
  SetReadTimeout(0);
  uint8_t b = 0;
  int last = -1;
  int announces = 0;
  for (int n = 0; n < kMostStrayBytes && ReadByte(b); ++n) {
    last = b;
    if (b == ANNOUNCE_BYTE) ++announces;
  }
  if (wait >= 0) SetReadTimeout(wait);
  return announces >= 2 ? ANNOUNCE_BYTE : last;
}

// The check byte's answer: the index of the unit's last exchange, or -1. A
// unit answers it at once, so the wait is that of the search for a unit.
int CLinkSession::ProbeIndex() {
  DrainStrayBytes();
  const int wait = readTimeout;
  SetReadTimeout(std::min(timing_.searchAnswerWaitMs, timing_.readWaitMs));
  WriteByte(CHECK_BYTE);
  uint8_t b = 0;
  int got = ReadByte(b);
  for (int skipped = 0; got && b == ANNOUNCE_BYTE && skipped < kMostAnnouncesBeforeAnswer; ++skipped)
    got = ReadByte(b);
  if (wait >= 0) SetReadTimeout(wait);
  if (!got || (b & 0x90) != 0x90 || !AckParityHolds(b)) return -1;
  return b & 0x0F;
}

int CLinkSession::StepsAhead(int index) const {
  // Indices run round 14 values: a wider window would reach back to the
  // answers of earlier exchanges.
  const int most = unsureExchanges < kMostUnsure ? unsureExchanges : kMostUnsure;
  int next = NextIndex(expectedIndex);
  for (int carried = 0; carried <= most; ++carried) {
    if (next == index) return carried;
    next = NextIndex(next);
  }
  return -1;
}

void CLinkSession::TakeIndex(int index, int carriedOut) {
  doubtedIndex_ = -1;
  expectedIndex = index;
  unsureResolved = unsureExchanges;
  unsureCarriedOut = carriedOut;
  unsureExchanges = 0;
  indexTaken_ = true;
}

TFrameResult CLinkSession::SendFrame(uint8_t what, int n, const uint8_t* data) {
  static const uint8_t kZero = 0;
  if (restartSeen_) {
    std::snprintf(traceText, sizeof traceText, "<unit restarted>");
    return TFrameResult::kUnitRestarted;
  }
  // The connection procedures keep their own timing and drain the line
  // themselves; these two only serve a link that is made.
  const bool linked = Connected() != 0;
  int stray = quietNeeded_ && linked ? WaitLineQuiet() : -1;
  quietNeeded_ = false;
  // An answer byte duplicated on the line would be read as this request's.
  // An announce among the stray bytes means the unit started afresh while
  // the host paused: the request must not reach a unit whose address is 0.
  if (linked && portHandle) {
    const int drained = DrainStrayBytes();
    if (drained >= 0 && stray != ANNOUNCE_BYTE) stray = drained;
  }
  if (stray == ANNOUNCE_BYTE && RestartWatched()) {
    announceSeen_ = true;
    signBase_ = expectedIndex;
    if (CheckForRestart(TFrameResult::kNoAnswer) == TFrameResult::kUnitRestarted) return TFrameResult::kUnitRestarted;
  }
  announceSeen_ = false;
  restartIndexSeen_ = false;
  signBase_ = expectedIndex;
  indexTaken_ = false;
  garbled_ = false;
  skipRepeats_ = linked && tunnelProbe == 0;
  if (n <= 0 || !data) {
    n = 1;
    data = &kZero;
  }
  if (n > 256) n = 256;

  const bool scrambled = (what & 0x0F) == SND_DATA;
  txFrame[0] = what;
  txFrame[1] = static_cast<uint8_t>(n & 0xFF);
  for (int i = 0; i < n; ++i)
    txFrame[2 + i] = scrambled ? static_cast<uint8_t>((data[i] ^ kScrambleMask) + i + 1) : data[i];
  const uint16_t crc = FrameCrc(txFrame, n + 2);
  txFrame[2 + n] = static_cast<uint8_t>(crc & 0xFF);
  txFrame[3 + n] = static_cast<uint8_t>(crc >> 8);

  if (log_.On()) {
    uint8_t plain[2 + 256 + 2];
    std::memcpy(plain, txFrame, static_cast<size_t>(n) + 4);
    std::memcpy(plain + 2, data, static_cast<size_t>(n));
    log_.Frame(1, plain, n + 4, 0);
  }
  WriteBytes(txFrame, n + 4);

  char summary[32];
  std::snprintf(summary, sizeof summary, " [%02x|%02x|%02x..]", what, n & 0xFF, data[0]);

  const TFrameResult result = (what & 1) ? ReceiveFrame() : ReceiveAck();
  skipRepeats_ = false;
  // An exchange that did not end cleanly, or whose answer showed that the
  // unit carried out exchanges the host had given up on, leaves the pages
  // just written in doubt: an ACK the line made out of a NACK, or a frame
  // the unit took shifted, only shows in the exchanges around it.
  if (result != TFrameResult::kDone || (indexTaken_ && unsureCarriedOut != 0)) answerDoubt_ = true;
  if (result != TFrameResult::kDone) {
    AppendText(traceText, sizeof traceText, summary);
    // No valid index came back: the unit may or may not have done it.
    if (!indexTaken_ && expectedIndex >= 0) ++unsureExchanges;
    // A refused request may have left bytes in the unit's frame parser (a
    // doubled byte ends the unit's frame early). A request sent before the
    // unit abandons them is read shifted and refused in turn, on every
    // attempt; after a quiet line the unit starts afresh.
    quietNeeded_ = garbled_ || result == TFrameResult::kRefused;
  }
  const TFrameResult checked = CheckForRestart(result);
  log_.NewLine();
  return checked;
}

// A valid ACK that repeats the index of the last exchange is no answer to a
// new request: it is a copy of the last answer that the line doubled.
bool CLinkSession::RepeatedAck(uint8_t b) const {
  if (!skipRepeats_ || expectedIndex <= 0 || (b & 0x90) != 0x90 || (b & 0x0F) != expectedIndex) return false;
  return AckParityHolds(b);
}

TFrameResult CLinkSession::ReceiveAck() {
  uint8_t b = 0;
  int got = ReadByte(b);
  for (int copies = 0; got && copies < 2 && RepeatedAck(b); ++copies) got = ReadByte(b);
  if (got && b == ANNOUNCE_BYTE) announceSeen_ = true;
  if (tunnelProbe == 1 && got) {
    // A unit reached through a tunnel answers the probe twice: once itself,
    // once the relaying unit.
    SetReadTimeout(timing_.tunnelProbeWaitMs);
    uint8_t second = 0;
    const int more = ReadByte(second);
    SetReadTimeout(timing_.readWaitMs);
    if (more) {
      tunnelProbe = 2;
      b = second;
    } else {
      tunnelProbe = 0;
    }
  }
  if (!got) {
    std::snprintf(traceText, sizeof traceText, "<NO ack/nack>");
    log_.Text(traceText);
    return TFrameResult::kNoAnswer;
  }
  return CheckAck(b);
}

TFrameResult CLinkSession::CheckAck(uint8_t b) {
  const int i = b & 0x0F;
  if (!AckParityHolds(b)) {
    std::snprintf(traceText, sizeof traceText, (b & 0x10) ? "<BAD ACK %i (0x%02x)>" : "<BAD NACK %i (0x%02x)>", i, b);
    log_.Text(traceText);
    garbled_ = true;
    return TFrameResult::kRefused;
  }
  rxIndex = i;
  if (RestartSign(i)) restartIndexSeen_ = true;
  TFrameResult result = TFrameResult::kDone;
  int carried = -1;
  if (b & 0x10) {
    std::snprintf(traceText, sizeof traceText, "[ACK %i]", i);
    if (expectedIndex >= 0) {
      carried = StepsAhead(i);
      if (carried < 0) {
        std::snprintf(traceText, sizeof traceText, "<ACK index error %i <= %i>", NextIndex(expectedIndex), i);
        result = TFrameResult::kAckIndexError;
        garbled_ = true;
      }
    }
  } else {
    std::snprintf(traceText, sizeof traceText, "[NACK %i]", i);
    result = TFrameResult::kRefused;
    exchange_.CountNack();
    // A NACK repeats the index of the last exchange the unit did.
    if (expectedIndex >= 0) {
      const int ahead = i == expectedIndex ? -1 : StepsAhead(i);
      carried = i == expectedIndex ? 0 : (ahead >= 0 && ahead < unsureExchanges ? ahead + 1 : -1);
      if (carried < 0) {
        std::snprintf(traceText, sizeof traceText, "<NACK index error %i <= %i>", expectedIndex, i);
        result = TFrameResult::kNackIndexError;
        garbled_ = true;
      }
    }
  }
  // One byte with a stray index may be a corrupted answer whose parity
  // happens to hold: while connected, such an index is taken only when the
  // next answer does not fit the expected one either, and the exchange
  // counts as unsure until then.
  if (carried < 0 && expectedIndex >= 0 && skipRepeats_ && doubtedIndex_ < 0) {
    doubtedIndex_ = i;
  } else {
    doubtedIndex_ = -1;
    TakeIndex(i, carried);
  }
  log_.Text(traceText);
  return result;
}

// The longest a reply frame of `length` data bytes may take once its first
// byte came: twice the read wait and twice its time on the line.
int CLinkSession::FrameBudgetMs(int length) const {
  const int baud = portHandle && portHandle->Baud() > 0 ? portHandle->Baud() : kAnnounceBaud;
  const int wait = readTimeout > 0 ? readTimeout : timing_.readWaitMs;
  return 2 * wait + 2 * (length + 5) * 10 * 1000 / baud;
}

bool CLinkSession::TakeAnswerDoubt() {
  const bool doubt = answerDoubt_;
  answerDoubt_ = false;
  return doubt;
}

TFrameResult CLinkSession::ReceiveFrame() {
  replyData = rxData;
  auto fail = [this](TFrameResult code, const char* text) {
    std::snprintf(traceText, sizeof traceText, "%s", text);
    log_.Text(traceText);
    return code;
  };
  uint8_t b = 0;
  int got = ReadByte(b);
  for (int copies = 0; got && copies < 2 && RepeatedAck(b); ++copies) got = ReadByte(b);
  if (!got) return fail(TFrameResult::kNoAnswer, "<error rdmsg WHAT>");
  if (b == ANNOUNCE_BYTE) announceSeen_ = true;
  rxWhat = b;
  rxFrame[0] = b;
  if (b & 0x80) {
    garbled_ = true;
    return AckInsteadOfFrame(CheckAck(b));
  }
  if (!ReadByte(b)) return fail(TFrameResult::kRefused, "<error rdmsg INDEX>");
  rxIndex = b;
  rxFrame[1] = b;
  if (!ReadByte(b)) return fail(TFrameResult::kLengthMissing, "<error rdmsg DLEN>");
  rxFrame[2] = b;
  const int dlen = b;
  const int length = dlen == 0 ? 256 : dlen;
  rxLength = length;
  // Each byte has its read wait, and the whole frame a deadline: a unit that
  // restarted in the middle of its answer sends an announce now and then,
  // which would otherwise be read as data, one read wait at a time.
  const int64_t deadline = NowMs() + FrameBudgetMs(length);
  for (int i = 0; i < length; ++i) {
    if ((i & 15) == 15 && NowMs() > deadline) {
      std::snprintf(traceText, sizeof traceText, "<error rdmsg D %i>", i);
      log_.Text(traceText);
      return TFrameResult::kDataMissing;
    }
    if (!ReadByte(rxData[i])) {
      std::snprintf(traceText, sizeof traceText, "<error rdmsg D %i>", i);
      log_.Text(traceText);
      return TFrameResult::kDataMissing;
    }
  }
  uint8_t crcLow = 0, crcHigh = 0;
  if (!ReadByte(crcLow)) return fail(TFrameResult::kCrcLowMissing, "<error rdmsg CRCLO>");
  if (!ReadByte(crcHigh)) return fail(TFrameResult::kCrcHighMissing, "<error rdmsg CRCHI>");
  if (crcLow + 256 * crcHigh != FrameCrc(rxFrame, length + 3)) {
    garbled_ = true;
    return fail(TFrameResult::kCrcMismatch, "<CRC_ER>");
  }

  for (int i = 0; i < length; ++i)
    rxData[i] = static_cast<uint8_t>(static_cast<uint8_t>(rxData[i] - (dlen - i)) ^ kScrambleMask);
  const int index = rxFrame[1];
  log_.Frame(0, rxData, length, index);
  if (RestartSign(index)) restartIndexSeen_ = true;

  if (expectedIndex >= 0) {
    const int carried = StepsAhead(index);
    if (carried < 0) {
      std::snprintf(traceText, sizeof traceText, "<DATA index error %i <- %i>", NextIndex(expectedIndex), index);
      log_.Text(traceText);
      TakeIndex(index, -1);
      return TFrameResult::kReplyIndexError;
    }
    TakeIndex(index, carried);
    return TFrameResult::kDone;
  }
  TakeIndex(index, -1);
  return TFrameResult::kDone;
}

TFrameResult CLinkSession::SendCmd(uint8_t what) {
  const uint8_t zero = 0;
  return SendFrame(what, 1, &zero);
}

TFrameResult CLinkSession::SendCmdByte(uint8_t what, uint8_t b) { return SendFrame(what, 1, &b); }

TFrameResult CLinkSession::SendCmdWord(uint8_t what, uint32_t v) {
  const uint8_t d[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  return SendFrame(what, 2, d);
}

TFrameResult CLinkSession::SendCmd24(uint8_t what, uint32_t v) {
  const uint8_t d[3] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16)};
  return SendFrame(what, 3, d);
}

TFrameResult CLinkSession::SendCmd32(uint8_t what, uint32_t v) {
  const uint8_t d[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  return SendFrame(what, 4, d);
}
