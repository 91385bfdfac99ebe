/*
 * Runs the simulated bootloader as a state machine driven by the transport's calls. Receive
 * applies line faults and pacing to each incoming byte and hands it to Hear, which feeds the
 * request parser, or the inner engine while relaying, and routes complete frames through Dispatch
 * and Execute. Answers pass through Emit for the answer-side faults and EmitRaw, which queues them
 * in out_ with due times; the transport drains them with PopOutput and wakes at NextDueUs. Restart
 * resets the session and queues the announce, and Advance repeats announces and starts the
 * application. The counters in config_.faults change as frames pass, so each planned fault is
 * checked against its frame count.
 */
#include "unit_engine.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "unit_codec.h"

namespace {
// Used as the inner unit's start-up delay, so the unit behind a tunnel announces this long after
// the relay powers it on.
constexpr uint64_t kInnerAnnounceMs = 550;
constexpr uint64_t kSpecialAaUs = 200000;  // SH-2: what 0xAA sets off takes a while
// These delays are added to an answer's due time only when config_.pageTimes is set;
// kSerialEeCycleUs instead becomes the serial EEPROM's page write cycle.
constexpr uint64_t kLockFusesUs = 4500;
constexpr uint64_t kDirectEeBlockUs = 3400;
constexpr uint64_t kSerialEeCycleUs = 5000;
}  // namespace

CUnitEngine::CUnitEngine(const TUnitConfig& config) : CUnitEngine(config, BuildUnitImage(config.preset, config.empty)) {}

CUnitEngine::CUnitEngine(const TUnitConfig& config, TUnitImage image)
    : config_(config), image_(std::move(image)), rng_(config.faults.seed) {
  // The layout must exist before anything reads image_.layout, such as AddressWidth and the
  // GET_HW_T answer.
  image_.ComputeLayout();
  buffer_.Reset(image_.pageSize);
  if (config_.preset.twi) {
    // The EEPROM model holds a reference to image_.serialEe, so that vector backs the serial
    // EEPROM for the engine's lifetime.
    twi_ = std::make_unique<CTwiEeprom>(image_.serialEe, config_.preset.twiRegs);
    twi_->SetWriteCycleUs(config_.pageTimes ? kSerialEeCycleUs : 0);
  }
  if (config_.preset.inner) {
    // When the preset name is not found no inner engine exists, and SND_SPEC 0x28 never opens a
    // relay.
    if (const TUnitPreset* inner = FindUnitPreset(config_.preset.inner)) {
      TUnitConfig innerConfig;
      innerConfig.preset = *inner;
      // The inner unit takes only the page timing from this one; its fault plan stays at the
      // default.
      innerConfig.pageTimes = config_.pageTimes;
      innerConfig.announceDelayMs = static_cast<int>(kInnerAnnounceMs);
      inner_ = std::make_unique<CUnitEngine>(innerConfig);
    }
  }
}

CUnitEngine::~CUnitEngine() = default;

int CUnitEngine::AddressWidth() const {
  // Non-SH-2 width follows the memory top: flashTop 0x20000 gives 3 bytes, flashTop 0x8000 gives
  // 2.
  if (image_.id.family == UNIT_SH2) return 4;
  return image_.layout.flashTop >= 0x10000 ? 3 : 2;
}

bool CUnitEngine::Silent(uint64_t t) const {
  // Either trigger makes the unit silent; a negative limit disables it. With silentAfterMs 2000
  // and the first power-on at 1,000,000 us, the unit falls silent from 3,000,000 us on, restarts
  // included.
  const TFaultPlan& f = config_.faults;
  if (f.silentAfterPages >= 0 && stats_.pagesWritten >= f.silentAfterPages) return true;
  return f.silentAfterMs >= 0 && everPowered_ && t >= firstPowerUs_ + static_cast<uint64_t>(f.silentAfterMs) * 1000;
}

void CUnitEngine::PowerOn(uint64_t nowUs) {
  // Bytes still queued from before are lost, and both line directions start free at the power-on
  // time.
  out_.clear();
  txFreeUs_ = rxFreeUs_ = nowUs;
  const bool first = !everPowered_;
  if (first) {
    everPowered_ = true;
    firstPowerUs_ = nowUs;
  }
  // Only the very first power-on of a unit found running skips the announce; the speed and index
  // are set after Restart because Restart puts them back to 57600 and 0.
  if (first && config_.alreadyRunning) {
    Restart(nowUs, false);
    baud_ = config_.runningBaud;
    lastIndex_ = config_.runningIndex & 0x0F;
    return;
  }
  Restart(nowUs, true);
}

void CUnitEngine::PowerCycle(uint64_t nowUs) {
  TSwapFault& swap = config_.faults.swap;
  // The swap runs before PowerOn, so Restart's check of the boot vector already sees the swapped
  // image.
  if (swap.atPowerCycle && !swap.fired && swap.become) {
    swap.fired = true;
    swap.become(image_);
  }
  PowerOn(nowUs);
}

void CUnitEngine::Restart(uint64_t atUs, bool announce) {
  powered_ = true;
  appRunning_ = false;
  lastIndex_ = 0;
  baud_ = 57600;
  followBaud_ = 0;
  address_ = 0;
  tunnelArmed_ = false;
  relaying_ = false;
  parser_.Reset();
  relayWatch_.Reset();
  buffer_.Reset(image_.pageSize);
  if (twi_) twi_->Reset();
  // A non-empty bootVector that no longer matches the start of flash leaves the unit bricked:
  // Receive ignores every byte and no announce goes out until a restart finds them matching.
  bricked_ = !image_.bootVector.empty() &&
             !std::equal(image_.bootVector.begin(), image_.bootVector.end(), image_.flash.begin());
  heardSinceAnnounce_ = false;
  announcing_ = false;
  rawPos_ = -1;
  // Set even when no announce is sent, because the application start timer in Advance counts from
  // it.
  announcedUs_ = atUs + static_cast<uint64_t>(config_.announceDelayMs) * 1000;
  if (bricked_ || !announce) return;
  ++stats_.announces;
  Emit(kAnnounceByte, announcedUs_);
  // Repetition runs only with a positive interval; with a 100 ms delay and a 500 ms interval the
  // first announce is due at +100 ms and the next at +600 ms.
  announcing_ = config_.announceEveryMs > 0;
  nextAnnounceUs_ = announcedUs_ + static_cast<uint64_t>(config_.announceEveryMs) * 1000;
}

void CUnitEngine::AnnounceAgain(uint64_t nowUs) {
  // A loop, so a late call catches up every missed interval, each announce due at its scheduled
  // time rather than at nowUs; Advance called 1.2 s late with a 500 ms interval emits two.
  while (announcing_ && !appRunning_ && !Silent(nowUs) && nowUs >= nextAnnounceUs_) {
    ++stats_.announces;
    Emit(kAnnounceByte, nextAnnounceUs_);
    nextAnnounceUs_ += static_cast<uint64_t>(config_.announceEveryMs) * 1000;
  }
}

void CUnitEngine::SwapsOnFrame(uint8_t what) {
  TSwapFault& swap = config_.faults.swap;
  // Only frames whose code (low nibble of WHAT) matches the planned command count, any code when
  // command is negative; swaps planned for the power cycle are left to PowerCycle.
  if (swap.atPowerCycle || swap.nth <= 0 || swap.fired || !swap.become ||
      (swap.command >= 0 && (what & 0x0F) != swap.command))
    return;
  if (++swap.seen < swap.nth) return;
  swap.fired = true;
  swap.become(image_);
}

bool CUnitEngine::RestartsOnFrame(uint8_t what, uint64_t t) {
  TRestartFault& r = config_.faults.restart;
  // The restart consumes the frame: Hear does not dispatch it, and the queued output is dropped
  // before the new announce.
  if (r.nth <= 0 || r.fired || (r.command >= 0 && (what & 0x0F) != r.command)) return false;
  if (++r.seen < r.nth) return false;
  r.fired = true;
  r.firedUs = t;
  ++stats_.restarts;
  out_.clear();
  txFreeUs_ = rxFreeUs_ = t;
  Restart(t, true);
  return true;
}

void CUnitEngine::Receive(uint8_t b, uint64_t nowUs) {
  if (!powered_ || bricked_ || appRunning_ || Silent(nowUs)) return;
  // Ten bit times in microseconds at the current rate, about 173.6 us at 57600.
  stats_.lineUs += 1e7 / baud_;
  const TFaultPlan& f = config_.faults;
  // The single fault runs before the random ones so that its frame position follows every byte the
  // host sent, even one dropped afterwards.
  const int chosen = SingleRequestFault(b);
  if (chosen == 0) return;
  if (rng_.Chance(f.dropRate)) return;
  // XOR with a value from 1 to 255, so a corrupted byte always differs from the sent one.
  if (rng_.Chance(f.corruptRate)) b ^= static_cast<uint8_t>(1 + rng_.Byte() % 255);
  // A random duplicate and a single-fault duplicate add up, so one byte can be heard up to three
  // times.
  const int times = (rng_.Chance(f.duplicateRate) ? 2 : 1) + (chosen - 1);
  for (int i = 0; i < times; ++i) {
    // Each copy is heard one byte time after the previous reception ended; with pacing off ByteUs
    // is 0 and all copies share one time.
    const uint64_t t = std::max(nowUs, rxFreeUs_) + ByteUs();
    rxFreeUs_ = t;
    Hear(b, t);
  }
}

void CUnitEngine::Hear(uint8_t b, uint64_t t) {
  // Any heard byte, even one that completes nothing, stops the application start in Advance.
  heardSinceAnnounce_ = true;
  if (relaying_) {
    HearRelayed(b, t);
    return;
  }
  switch (parser_.Push(b, t)) {
    case CRequestParser::EV_CHECK_BYTE:
      ++stats_.checkBytes;
      // The check byte ends repeated announces until the next restart.
      announcing_ = false;
      AnswerAck(true, t);
      break;
    case CRequestParser::EV_BAD_CRC:
      ++stats_.badCrc;
      AnswerAck(false, t);
      break;
    case CRequestParser::EV_FRAME:
      if (RestartsOnFrame(parser_.What(), t)) break;
      SwapsOnFrame(parser_.What());
      ++framesSeen_;
      // Every missEvery-th counted frame goes unanswered and leaves the index unchanged; with
      // missEvery 3 that is frames 3, 6 and 9.
      if (config_.faults.missEvery > 0 && framesSeen_ % config_.faults.missEvery == 0) break;
      Dispatch(parser_.What(), parser_.Data(), parser_.Length(), t);
      break;
    default:
      break;
  }
}

void CUnitEngine::HearRelayed(uint8_t b, uint64_t t) {
  // The relay watch parses the relayed stream only to spot the few frames this unit acts on; every
  // other byte just passes to the inner unit.
  const CRequestParser::TEvent ev = relayWatch_.Push(b, t);
  if (ev == CRequestParser::EV_FRAME) {
    const int code = relayWatch_.What() & 0x0F;
    const uint8_t arg = relayWatch_.Data()[0];
    if (code == CMD_SND_SPEC && arg == 0x29) {
      // The end of the relay is for this unit, not for the one behind it.
      relaying_ = false;
      // The 0x29 frame is not forwarded, and the own parser starts clean, so the next frame is
      // parsed by this unit again.
      parser_.Reset();
      ++stats_.frames;
      ++stats_.commands[CMD_SND_SPEC];
      ++stats_.specials[0x29];
      lastIndex_ = NextIndex();
      AnswerAck(true, t);
      return;
    }
    // The relaying unit queues its own byte first; the frame is still forwarded, so the inner
    // unit's ACK follows it in out_.
    if (code == CMD_SND_SPEC && arg == 0x2F) Emit(UnitAckByte(lastIndex_, true), t);
    // The switch is deferred to PullInner, so the inner unit's ACK still leaves at the old rate.
    if (code == CMD_SET_SPEED) followBaud_ = UnitBaudOfSpeedCode(arg);
  }
  inner_->Receive(b, t);
  PullInner(t);
}

void CUnitEngine::PullInner(uint64_t nowUs) {
  if (!inner_) return;
  TLineByte lb;
  // Each due inner byte is re-emitted at its own due time and so also passes this unit's faults
  // and pacing; after a relayed SET_SPEED the rate changes once the first such byte is queued.
  while (inner_->PopOutput(nowUs, lb)) {
    if (!relaying_) continue;  // nobody listens to it without the relay
    Emit(lb.value, lb.dueUs);
    if (followBaud_) {
      baud_ = followBaud_;
      followBaud_ = 0;
    }
  }
}

void CUnitEngine::Advance(uint64_t nowUs) {
  PullInner(nowUs);
  AnnounceAgain(nowUs);
  // With appStartMs 1000 and the announce at 100 ms the firmware takes over at 1.1 s, unless a
  // byte was heard first or the image table byte does not match; from then on Receive ignores
  // everything until a restart.
  if (config_.appStartMs > 0 && powered_ && !appRunning_ && !heardSinceAnnounce_ &&
      image_.TableByte(47) == 0xA5 && nowUs >= announcedUs_ + static_cast<uint64_t>(config_.appStartMs) * 1000) {
    appRunning_ = true;  // the firmware runs and the bootloader is gone until the next power-on
  }
}

bool CUnitEngine::PopOutput(uint64_t nowUs, TLineByte& out) {
  PullInner(nowUs);
  if (Silent(nowUs)) {
    // Bytes produced during silence are thrown away, so they never surface later.
    out_.clear();
    return false;
  }
  // EmitRaw keeps due times non-decreasing, so only the front byte needs checking.
  if (out_.empty() || out_.front().dueUs > nowUs) return false;
  out = out_.front();
  out_.pop_front();
  return true;
}

uint64_t CUnitEngine::NextDueUs() const {
  // The earliest of the queued byte, the next announce, the inner unit's next event and the
  // application start time lets the transport sleep until then.
  uint64_t next = std::numeric_limits<uint64_t>::max();
  if (!out_.empty()) next = out_.front().dueUs;
  if (announcing_ && !appRunning_) next = std::min(next, nextAnnounceUs_);
  if (inner_) next = std::min(next, inner_->NextDueUs());
  if (config_.appStartMs > 0 && powered_ && !appRunning_ && !heardSinceAnnounce_)
    next = std::min(next, announcedUs_ + static_cast<uint64_t>(config_.appStartMs) * 1000);
  return next;
}

void CUnitEngine::Emit(uint8_t b, uint64_t readyUs) {
  const TFaultPlan& f = config_.faults;
  // The chosen fault runs first, so its position counts every answer byte, including ones the
  // random drop removes afterwards.
  const int chosen = SingleAnswerFault(b);
  if (chosen == 0) return;
  if (rng_.Chance(f.dropRate)) return;
  if (rng_.Chance(f.corruptRate)) b ^= static_cast<uint8_t>(1 + rng_.Byte() % 255);
  EmitRaw(b, readyUs);
  // The copy shares readyUs; with pacing it lands one byte time behind the original.
  if (rng_.Chance(f.duplicateRate) || chosen == 2) EmitRaw(b, readyUs);
}

namespace {

// Applies the fault to `b` when `position` is its byte in a frame of
// `length` bytes (0: not known yet); the times the byte passes.
int HitChosenByte(TByteFault& fault, int position, int length, uint8_t& b) {
  // A negative fault.byte counts from the end: byte -1 of a 9-byte frame is position 8; while the
  // length is still 0 a negative target matches no position.
  const int target = fault.byte >= 0 ? fault.byte : (length > 0 ? length + fault.byte : -1);
  if (position != target) return 1;
  fault.fired = true;
  ++fault.hits;
  switch (fault.kind) {
    case TByteFault::kDrop: return 0;
    case TByteFault::kCorrupt: b ^= fault.flip; return 1;
    default: return 2;
  }
}

bool CountsFor(TByteFault& fault, int command) {
  // Only matching frames are counted, and counting stops once the fault hit times bytes; with nth
  // 3 and times 2 the third and fourth matching frames are chosen.
  if (fault.hits >= fault.times || (fault.command >= 0 && fault.command != command)) return false;
  ++fault.seen;
  return fault.seen >= fault.nth && fault.seen < fault.nth + fault.times;
}

}  // namespace

bool CUnitEngine::AtFaultAddress(const TByteFault& fault) const {
  // A negative fault address matches every current address.
  return fault.address < 0 || static_cast<int64_t>(address_) == fault.address;
}

// The host's stream is clean before the fault: check bytes and frames only,
// so the frame boundaries follow from WHAT and DLEN.
int CUnitEngine::SingleRequestFault(uint8_t& b) {
  TByteFault& fault = config_.faults.single;
  // Between frames a check byte or any byte with bit 7 set starts no frame; the next other byte is
  // WHAT and decides whether this frame is chosen.
  if (rawPos_ < 0) {
    if (b == kCheckByte || (b & 0x80)) return 1;
    rawPos_ = 0;
    rawLength_ = 0;
    rawChosen_ = fault.side == TByteFault::kRequest && AtFaultAddress(fault) && CountsFor(fault, b & 0x0F);
  } else if (rawPos_ == 1) {
    // A request frame is WHAT, DLEN, data and a two-byte checksum: DLEN 2 gives 6 bytes, DLEN 0
    // gives 260.
    rawLength_ = (b == 0 ? 256 : b) + 4;
  }
  const int position = rawPos_;
  // The rawPos_ >= 2 test keeps the frame open until DLEN has set its length.
  if (++rawPos_ >= 2 && rawPos_ >= rawLength_) rawPos_ = -1;
  if (!rawChosen_) return 1;
  const int hit = fault.hits;
  const int times = HitChosenByte(fault, position, rawLength_, b);
  // Once the fault hit, later bytes of the same frame pass untouched, so each chosen frame loses
  // or changes one byte.
  if (fault.hits != hit) rawChosen_ = false;
  return times;
}

void CUnitEngine::BeginAnswer(int command, int length) {
  TByteFault& fault = config_.faults.single;
  answerPos_ = 0;
  answerLength_ = length;
  // A command of -1, as for the check-byte ACK, is never chosen.
  answerChosen_ = command >= 0 && fault.side == TByteFault::kAnswer && AtFaultAddress(fault) && CountsFor(fault, command);
}

int CUnitEngine::SingleAnswerFault(uint8_t& b) {
  // answerLength_ is 0 outside an answer, so announces and relayed bytes never meet the answer
  // fault.
  if (answerPos_ >= answerLength_) return 1;
  const int position = answerPos_++;
  if (!answerChosen_) return 1;
  const int hit = config_.faults.single.hits;
  const int times = HitChosenByte(config_.faults.single, position, answerLength_, b);
  if (config_.faults.single.hits != hit) answerChosen_ = false;
  return times;
}

void CUnitEngine::EmitRaw(uint8_t b, uint64_t readyUs) {
  // With pacing each byte is due one byte time after the previous one left; without it the byte is
  // still never due before the last queued one, keeping out_ ordered.
  uint64_t due = readyUs;
  if (config_.pacing) {
    due = std::max(readyUs, txFreeUs_) + ByteUs();
    txFreeUs_ = due;
  }
  if (!out_.empty()) due = std::max(due, out_.back().dueUs);
  out_.push_back({due, b, baud_});
  stats_.lineUs += 1e7 / baud_;
}

void CUnitEngine::AnswerAck(bool ack, uint64_t t) {
  if (!ack) ++stats_.nacks;
  // answerCommand_ is -1 for the check-byte and bad-checksum NACK answers, so only dispatched
  // answers can be chosen.
  BeginAnswer(answerCommand_, 1);
  Emit(UnitAckByte(lastIndex_, ack), t);
  answerLength_ = 0;
}

void CUnitEngine::AnswerFrame(uint8_t what, const std::vector<uint8_t>& reply, uint64_t t) {
  // reply must hold at most 256 bytes; DLEN carries n AND 0xFF, so 256 goes out as 0, and the
  // checksum covers the header and the scrambled data, low byte first.
  const int n = static_cast<int>(reply.size());
  uint8_t frame[3 + 256 + 2];
  frame[0] = what & 0x7F;
  frame[1] = static_cast<uint8_t>(lastIndex_);
  frame[2] = static_cast<uint8_t>(n & 0xFF);
  std::memcpy(frame + 3, reply.data(), n);
  UnitScrambleReply(frame + 3, n, frame[2]);
  const uint16_t crc = UnitFrameCrc(frame, 3 + n);
  frame[3 + n] = static_cast<uint8_t>(crc);
  frame[4 + n] = static_cast<uint8_t>(crc >> 8);
  // lastIndex_ was already advanced by Dispatch, so the frame carries the new index.
  BeginAnswer(answerCommand_, n + 5);
  for (int i = 0; i < n + 5; ++i) Emit(frame[i], t);
  answerLength_ = 0;
}

void CUnitEngine::Dispatch(uint8_t what, const uint8_t* data, int n, uint64_t t) {
  ++stats_.frames;
  const int code = what & 0x0F;
  ++stats_.commands[code];
  uint8_t plain[256];
  // The copy leaves the parser's bytes intact while descrambling and the unseen change alter the
  // plain data.
  std::memcpy(plain, data, n);
  if (code == CMD_SND_DATA) UnitDescrambleRequest(plain, n);
  std::vector<uint8_t> reply;
  uint64_t workUs = 0;
  pendingBaud_ = 0;
  pendingReset_ = false;
  answerCommand_ = code;
  // Checked before execution, so a refused frame changes nothing and keeps the index.
  if (RefusesAsIfAcked(code, t)) {
    answerCommand_ = -1;
    return;
  }
  TUnseenChange& unseen = config_.faults.unseen;
  // A request-side change lands after descrambling, altering the plain value the command acts on.
  if (unseen.side == TUnseenChange::kRequest && UnseenChangeHere(unseen, code) && unseen.byte < n)
    plain[unseen.byte] ^= unseen.flip;
  if (!Execute(code, what & 0x70, plain, n, reply, t, workUs)) {
    // A NACK repeats the last index because lastIndex_ advances only after success.
    AnswerAck(false, t);
    answerCommand_ = -1;
    return;
  }
  lastIndex_ = NextIndex();
  // Only odd codes answer with data; the change lands before scrambling and checksum, so the host
  // receives a frame with a valid checksum.
  if ((code & 1) && unseen.side == TUnseenChange::kAnswer && UnseenChangeHere(unseen, code) &&
      unseen.byte < static_cast<int>(reply.size()))
    reply[static_cast<size_t>(unseen.byte)] ^= unseen.flip;
  if (code & 1)
    AnswerFrame(what, reply, t + workUs);
  else
    AnswerAck(true, t + workUs);
  answerCommand_ = -1;
  // The new rate takes effect after the ACK is queued, so EmitRaw records the ACK at the old rate.
  if (pendingBaud_) baud_ = pendingBaud_;
  // The restart announces after the reply's last byte is due, plus the start-up delay.
  if (pendingReset_) Restart(out_.empty() ? t : out_.back().dueUs, true);
}

bool CUnitEngine::UnseenChangeHere(TUnseenChange& change, int code) {
  // Counts only the frames it is asked about and fires once, at the nth.
  if (change.fired || (change.command >= 0 && change.command != code)) return false;
  if (++change.seen < change.nth) return false;
  change.fired = true;
  return true;
}

// The unit refuses the frame and the line turns its NACK into the ACK the
// host waits for: the host believes the unit did what it did not.
bool CUnitEngine::RefusesAsIfAcked(int code, uint64_t t) {
  TNackAsAck& fault = config_.faults.nackAsAck;
  // Only even codes, whose answer is an ACK, qualify; the ACK carries NextIndex while lastIndex_
  // stays, so the next accepted frame reuses that index.
  if (fault.nth <= 0 || fault.fired || (code & 1) || (fault.command >= 0 && fault.command != code)) return false;
  if (++fault.seen < fault.nth) return false;
  fault.fired = true;
  ++stats_.nacks;
  BeginAnswer(answerCommand_, 1);
  Emit(UnitAckByte(NextIndex(), true), t);
  answerLength_ = 0;
  return true;
}

bool CUnitEngine::Execute(int code, uint8_t flags, uint8_t* data, int n, std::vector<uint8_t>& reply, uint64_t t,
                          uint64_t& workUs) {
  if (code == CMD_SET_ADR) {
    // The address is little-endian: width 3 with data 00 12 01 gives 0x011200; the page flags then
    // act on it.
    if (n != AddressWidth()) return false;
    uint32_t a = 0;
    for (int i = n - 1; i >= 0; --i) a = (a << 8) | data[i];
    address_ = a;
  }
  if (flags && !InFlash(address_)) return false;
  // rdpg loads the page before the command, so SND_DATA and GET_DATA of the same frame see it.
  if (flags & kFlagReadPage) buffer_.LoadPage(image_.flash, address_);

  switch (code) {
    case CMD_NOP:
    case CMD_SET_ADR:
      break;
    case CMD_GET_HW_T: {
      const TUnitIdentity& id = image_.id;
      const uint32_t top = image_.layout.flashTop;
      if (id.hwAnswerForm == 1) {
        // Form 1: flashTop 0x8000 gives (32768 - 256) / 512 = 63.
        reply = {static_cast<uint8_t>((top - 256) / 512)};
      } else if (id.hwAnswerForm == 2) {
        // Form 2 sends bits 8-23 of the top: 0x20000 gives 00 02.
        reply = {static_cast<uint8_t>(top >> 8), static_cast<uint8_t>(top >> 16)};
      } else {
        const uint32_t blocks = top / 256;
        reply = {static_cast<uint8_t>(blocks), static_cast<uint8_t>(blocks >> 8), id.blVersion, id.bootPages,
                 static_cast<uint8_t>(id.hwKey), static_cast<uint8_t>(id.hwKey >> 8), 0xFF, id.customer, id.procCode,
                 id.procSubtype, static_cast<uint8_t>(id.deviceId), static_cast<uint8_t>(id.deviceId >> 8), 0, 0};
      }
      break;
    }
    case CMD_SET_SPEED:
      // A maxBaud of 0 sets no limit.
      if (config_.maxBaud > 0 && UnitBaudOfSpeedCode(data[0]) > config_.maxBaud) return false;
      pendingBaud_ = UnitBaudOfSpeedCode(data[0]);
      break;
    case CMD_GET_ADR:
      for (int i = 0; i < AddressWidth(); ++i) reply.push_back(static_cast<uint8_t>(address_ >> (8 * i)));
      break;
    case CMD_RD_FUSES:
      if (image_.fuseCount == 0) return false;
      reply.assign(image_.fuses, image_.fuses + image_.fuseCount);
      break;
    case CMD_LK_FUSES:
      // The second byte must be the complement of the first; on AVR the AND can only clear lock
      // bits.
      if (image_.fuseCount == 0 || n != 2 || data[1] != static_cast<uint8_t>(~data[0])) return false;
      if (image_.id.family == UNIT_AVR) image_.fuses[1] &= data[0];  // lock bits can only be programmed
      if (config_.pageTimes) workUs += kLockFusesUs;
      break;
    case CMD_GET_DEBUG: {
      if (image_.id.family != UNIT_SH2) return false;
      // stats_.frames already counts this GET_DEBUG frame; each word goes out little-endian, 32
      // bytes in all.
      const uint32_t words[8] = {static_cast<uint32_t>(stats_.frames),       static_cast<uint32_t>(stats_.nacks),
                                 static_cast<uint32_t>(stats_.badCrc),       static_cast<uint32_t>(stats_.pagesWritten),
                                 static_cast<uint32_t>(stats_.pagesErased),  address_,
                                 static_cast<uint32_t>(baud_),               static_cast<uint32_t>(stats_.announces)};
      for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) reply.push_back(static_cast<uint8_t>(w >> (8 * i)));
      break;
    }
    case CMD_SND_DATA:
      if (!InFlash(address_)) return false;
      // Data goes to the page buffer only and reaches flash with wrpg.
      buffer_.Place(image_.flash, address_, data, n);
      break;
    case CMD_GET_DATA: {
      if (!InFlash(address_)) return false;
      const int count = data[0] == 0 ? 256 : data[0];
      reply.resize(count);
      buffer_.Read(image_.flash, address_, reply.data(), count);
      break;
    }
    case CMD_SND_SPEC:
      if (!ExecuteSpecial(data[0], t, workUs)) return false;
      break;
    case CMD_GET_CRC: {
      if (!InFlash(address_)) return false;
      std::vector<uint8_t> page(image_.pageSize);
      // The checksum covers the whole page holding address_, as the buffer sees it over flash.
      buffer_.Read(image_.flash, buffer_.PageBase(address_), page.data(), image_.pageSize);
      const uint16_t crc = UnitFrameCrc(page.data(), page.size());
      reply = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)};
      break;
    }
    case CMD_ST:
      if (!ExecuteStore(data, n, t)) return false;
      if (n > 1 && config_.pageTimes) workUs += kDirectEeBlockUs;
      break;
    case CMD_LD:
      if (!ExecuteLoad(data, n, reply)) return false;
      break;
    case CMD_RESET:
      reply = {0};
      // The reply frame is queued first; Dispatch restarts the unit after it.
      pendingReset_ = true;
      break;
    default:
      return false;
  }

  // The guard refuses before any page is touched; without it ProgramPages and ErasePage skip boot
  // pages and the request is still acknowledged.
  if (config_.guardBoot && FlagsReachBootArea(flags)) {
    ++stats_.bootWrites;
    return false;
  }
  // With wrpg, erpg is folded into programming: each page counts as erased and is written over
  // 0xFF.
  if (flags & kFlagWritePage)
    workUs += ProgramPages(address_, (flags & kFlagErasePage) != 0);
  else if (flags & kFlagErasePage)
    workUs += ErasePage(buffer_.PageBase(address_));
  return true;
}

bool CUnitEngine::ExecuteSpecial(uint8_t code, uint64_t t, uint64_t& workUs) {
  switch (code) {
    case 0x21:
      tunnelArmed_ = true;
      break;
    case 0x28:
      // Only 0x21 directly before opens the relay: 0x20, 0x29, 0x2F, 0xA0 and a 0x28 itself
      // disarm, while 0xAA, 0xB0 and unknown codes leave the arming as it was.
      if (tunnelArmed_ && inner_) {
        relaying_ = true;
        relayWatch_.Reset();
        // Powering the inner unit on restarts it, and it announces after its start-up delay.
        inner_->PowerOn(t);
      }
      tunnelArmed_ = false;
      break;
    case 0x20:
    case 0x29:
    case 0x2F:
    case 0xA0:
      tunnelArmed_ = false;
      break;
    case 0xAA:
      if (image_.id.family != UNIT_SH2) return false;
      if (config_.pageTimes) workUs += kSpecialAaUs;
      break;
    case 0xB0:
      if (image_.id.family != UNIT_SAMC) return false;
      break;
    default:
      return false;
  }
  // Only accepted codes are counted.
  ++stats_.specials[code];
  return true;
}

bool CUnitEngine::ExecuteStore(const uint8_t* data, int n, uint64_t t) {
  if (n == 1) {
    if (address_ >= kDataSpaceSize) return false;
    const uint16_t a = static_cast<uint16_t>(address_);
    // A single byte at a TWI register goes to the EEPROM model with the time, which drives its
    // page write cycle.
    if (twi_ && twi_->Owns(a))
      twi_->Store(a, data[0], t);
    else
      image_.dataSpace[a] = data[0];
    return true;
  }
  if (!config_.preset.directEe || n < 3) return false;
  const uint32_t a = data[0] | (data[1] << 8);
  const int count = data[2];
  // The block is [A lo, A hi, count, count bytes]: A 0x0100 with count 4 needs n 7 and writes
  // 0x100 to 0x103; count 0 is accepted and writes nothing.
  if (n != count + 3 || a + count > kDirectEeSize) return false;
  std::memcpy(image_.directEe.data() + a, data + 3, count);
  return true;
}

bool CUnitEngine::ExecuteLoad(const uint8_t* data, int n, std::vector<uint8_t>& reply) {
  if (n == 1) {
    if (address_ >= kDataSpaceSize) return false;
    const uint16_t a = static_cast<uint16_t>(address_);
    reply = {twi_ && twi_->Owns(a) ? twi_->Load(a) : image_.dataSpace[a]};
    return true;
  }
  if (!config_.preset.directEe || n != 3) return false;
  const uint32_t a = data[0] | (data[1] << 8);
  const int count = data[2];
  // count of at most 253 keeps the reply, three echoed bytes plus data, within 256 bytes.
  if (count > 253 || a + count > kDirectEeSize) return false;
  reply = {data[0], data[1], data[2]};
  reply.insert(reply.end(), image_.directEe.begin() + a, image_.directEe.begin() + a + count);
  return true;
}

bool CUnitEngine::FlagsReachBootArea(uint8_t flags) {
  if (flags & kFlagWritePage) {
    // Every page the write would program is checked, as well as the page an erase would clear.
    for (uint32_t base : buffer_.PagesToWrite(image_.flash, address_))
      if (image_.InBootArea(base)) return true;
  }
  return (flags & kFlagErasePage) && image_.InBootArea(buffer_.PageBase(address_));
}

uint64_t CUnitEngine::ErasePage(uint32_t base) {
  if (image_.InBootArea(base)) return 0;
  // The end is clipped to the flash size, so a short last page is erased only up to the end of
  // flash.
  const uint32_t end = std::min<uint32_t>(base + image_.pageSize, static_cast<uint32_t>(image_.flash.size()));
  std::fill(image_.flash.begin() + base, image_.flash.begin() + end, 0xFF);
  // Refreshing keeps the buffer's view of this page equal to flash.
  buffer_.Refresh(image_.flash, base);
  ++stats_.pagesErased;
  return config_.pageTimes ? config_.preset.pageEraseUs : 0;
}

uint64_t CUnitEngine::ProgramPages(uint32_t address, bool erase) {
  const std::vector<uint32_t> pages = buffer_.PagesToWrite(image_.flash, address);
  uint64_t us = 0;
  const uint32_t size = static_cast<uint32_t>(image_.flash.size());
  for (uint32_t base : pages) {
    if (base >= size || image_.InBootArea(base)) continue;
    const uint8_t* src = buffer_.PageData(base);
    const uint32_t n = std::min<uint32_t>(image_.pageSize, size - base);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t a = base + i;
      if (image_.id.family == UNIT_SH2 && a < 8) continue;  // the reset vector into the bootloader stays
      const uint8_t old = erase ? 0xFF : image_.flash[a];
      // Programming can only clear bits: old 0xF0 with buffered 0x3C gives 0x30; with erase old
      // counts as 0xFF, so the page takes the buffered bytes.
      image_.flash[a] = static_cast<uint8_t>(old & src[i]);
    }
    const int64_t weak = config_.faults.weakCellAddress;
    // For each of the first weakCellFailures programmed pages that hold the weak address, that
    // byte ends up 0xFF; a negative address lies in no page.
    if (weakCellFailed_ < config_.faults.weakCellFailures && weak >= base && weak < static_cast<int64_t>(base + n)) {
      image_.flash[weak] = 0xFF;
      ++weakCellFailed_;
    }
    ++stats_.pagesWritten;
    if (erase) ++stats_.pagesErased;
    if (config_.pageTimes) us += (erase ? config_.preset.pageEraseUs : 0) + config_.preset.pageWriteUs;
  }
  // After clearing the dirty marks each page is reloaded from flash, so the buffer holds what was
  // actually written.
  buffer_.ClearDirty();
  for (uint32_t base : pages) buffer_.Refresh(image_.flash, base);
  // address_ moves just past the last page, skipped pages included, so following data lands on the
  // next page.
  if (!pages.empty()) address_ = pages.back() + image_.pageSize;
  return us;
}
