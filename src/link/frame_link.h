#pragma once
// Frames on the line: request frames out, ACK/NACK bytes and reply frames in,
// the exchange index that ties an answer to its request, and the commands
// built from them (address, pages, single bytes), each with its retries.
//
// A lost or garbled answer leaves the host not knowing whether the unit
// carried the request out: its index then counts one exchange further than
// the host expects. Such exchanges are counted, and the next answer may carry
// an index that far ahead; it is taken, and tells how many of them the unit
// did. Stray bytes from a garbled exchange are waited out and dropped before
// the next request, so that they are not read as its answer.
//
// Whether the unit restarted is not the frames' call: they note the signs of
// a restart in each exchange (an announce, an index only a fresh bootloader
// gives) and hand the ended exchange to the part that keeps the link
// (IRestartJudge), which asks the unit and may turn the result into
// kUnitRestarted.

#include <cstdint>

#include "link/comm_log.h"
#include "link/frame_result.h"
#include "link/job_exchange.h"
#include "link/link_clock.h"
#include "link/link_port.h"
#include "link/link_timing.h"
#include "link/unit_link.h"
#include "link/zek_protocol.h"

// What the frames ask of the part that keeps the link about restarts.
class IRestartJudge {
 public:
  virtual ~IRestartJudge() = default;
  // A restart was confirmed: no frame goes out until the job has ended.
  virtual bool RestartSeen() const = 0;
  // The signs of a restart count now (the link is made, nothing adopts or stops it).
  virtual bool RestartWatched() const = 0;
  // Judges the exchange that ended with `result` by its signs; kUnitRestarted
  // when the unit confirmed a restart, else `result`.
  virtual TFrameResult CheckForRestart(TFrameResult result) = 0;
};

class CFrameLink {
 public:
  // Everything handed in outlives the frames.
  CFrameLink(CLinkPort& port, const CLinkClock& clock, CJobExchange& exchange, CCommLog& log, const TLinkTiming& timing,
             IRestartJudge& judge);
  CFrameLink(const CFrameLink&) = delete;
  CFrameLink& operator=(const CFrameLink&) = delete;

  static uint16_t FrameCrc(const uint8_t* bytes, int count);

  // ---- frames ----
  // Sends a request and reads its answer (a reply frame when `what` asks for
  // data, else an ACK/NACK byte); the answer's data is Answer().
  TFrameResult SendFrame(uint8_t what, int n, const uint8_t* data);
  TFrameResult ReceiveAck();
  TFrameResult ReceiveFrame();
  // Judges one ACK/NACK byte and takes its index.
  TFrameResult CheckAck(uint8_t b);
  // A request with no argument (one zero byte goes out), or with one byte.
  TFrameResult SendCmd(uint8_t what);
  TFrameResult SendCmdByte(uint8_t what, uint8_t b);
  // The check byte outside frames: its ACK, with the restart signs noted afresh.
  TFrameResult SendCheckByte();
  // Sends `what` with one byte; true when its answer came twice (a unit
  // behind a relay answers for itself and through the relay).
  bool AnsweredTwice(uint8_t what, uint8_t value);
  TUnitAnswer Answer() const { return {replyData_, rxLength_}; }

  // ---- commands, each tried three times; kDone or kOperationFailed ----
  TFrameResult SetAddress(uint32_t address, uint8_t flags);
  TFrameResult ReadPage(uint32_t address, int count);
  TFrameResult WritePage(uint32_t address, uint32_t previousEnd, const uint8_t* data, int n);
  TFrameResult WriteAt(uint32_t address, const uint8_t* data, int n);
  TByteResult StoreByte(uint32_t address, uint8_t value);
  TByteResult LoadByte(uint32_t address, uint8_t& value);
  // The pause between the attempts of a command.
  void RetryPause() const;
  // What SET_ADR and the page writes need of the unit.
  void SetShape(const TFrameShape& shape) { shape_ = shape; }

  // ---- the line between exchanges ----
  // Waits until the line has been quiet for a read wait; the last byte read,
  // or -1 (ANNOUNCE_BYTE at once on a second announce).
  int WaitLineQuiet();
  // Drops what waits on the line; the last byte, or ANNOUNCE_BYTE when two announces were among them.
  int DrainStrayBytes();
  // Sends the check byte and reads the index it is answered with, or -1.
  int ProbeIndex();

  // ---- the exchange index ----
  // The index the next answer is expected to follow; -1: any is taken.
  int ExpectedIndex() const { return expectedIndex_; }
  // Expects `index` next time.
  void ExpectIndex(int index) { expectedIndex_ = index; }
  // Expects `index` with no exchange left in doubt (a fresh start of the link).
  void ResetIndex(int index);
  // Drops the wait for a quiet line that a garbled answer asked for.
  void ForgetQuietNeed() { quietNeeded_ = false; }

  // ---- what the exchanges left ----
  // An answer carried an announce or an index only a fresh bootloader gives.
  bool RestartSignsSeen() const { return announceSeen_ || restartIndexSeen_; }
  void ClearRestartSigns();
  // `index` is one only a fresh bootloader gives, as the link stands.
  bool RestartSign(int index) const;
  // The tunnel probe is under way: its second answer is no restart sign.
  bool Probing() const { return tunnelProbe_ != 0; }
  // See CUnitLink::TakeAnswerDoubt.
  bool TakeAnswerDoubt();
  // Why the last exchange or step failed.
  const char* Trace() const { return trace_; }
  void SetTrace(const char* text);

 private:
  friend class CSessionAccess;  // tests look inside (tests/support/session_access.h)

  int DrainBudgetMs() const;
  int FrameBudgetMs(int length) const;
  int LineBaud() const;
  bool RepeatedAck(uint8_t b) const;
  // How many unsure exchanges lie between the expected index and `index`
  // (-1: not one of them).
  int StepsAhead(int index) const;
  void TakeIndex(int index, int carriedOut);
  // A request with a `width`-byte argument, low byte first.
  TFrameResult SendArgument(uint8_t what, uint32_t v, int width);

  CLinkPort& port_;
  const CLinkClock& clock_;
  CJobExchange& exchange_;
  CCommLog& log_;
  const TLinkTiming& timing_;
  IRestartJudge& judge_;

  // The reply frame: WHAT, INDEX, DLEN and data contiguous, so that the
  // checksum runs over them in place.
  uint8_t rxFrame_[3 + 256] = {};
  uint8_t* const rxData_ = rxFrame_ + 3;
  uint8_t txFrame_[2 + 256 + 2] = {};
  const uint8_t* replyData_ = rxFrame_ + 3;
  int rxLength_ = 0;
  char trace_[kTextSize] = {};
  TFrameShape shape_;

  int expectedIndex_ = 0;
  // Exchanges since the last valid index whose answer was lost or garbled:
  // the unit may or may not have carried them out. The next valid index
  // settles it: of `unsureResolved_` such exchanges it carried out
  // `unsureCarriedOut_` (-1: not known).
  int unsureExchanges_ = 0;
  int unsureResolved_ = 0;
  int unsureCarriedOut_ = 0;
  // The index of an ACK/NACK byte not believed yet (-1: none).
  int doubtedIndex_ = -1;
  // 0: no probe; 1: the probe waits for its answers; 2: a second one came.
  int tunnelProbe_ = 0;
  // The exchange in progress took an index from its answer; its answer
  // was garbled (more bytes may follow); the next request waits for quiet.
  bool indexTaken_ = false;
  bool garbled_ = false;
  bool quietNeeded_ = false;
  // An exchange since the device layer last asked did not end cleanly.
  bool answerDoubt_ = false;
  // While a request waits for its answer: copies of the last ACK are skipped.
  bool skipRepeats_ = false;
  // The index the link stood at when the exchange in progress began, and
  // the signs of a restart noticed during it.
  int signBase_ = -1;
  bool announceSeen_ = false;
  bool restartIndexSeen_ = false;
};
