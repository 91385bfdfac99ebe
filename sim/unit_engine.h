#pragma once
// The simulated unit: the bootloader of one ignition unit, driven byte by byte.
//
// The engine knows no threads and no clock of its own: a transport hands it
// every byte the unit's UART receives together with the time (microseconds),
// and takes the bytes it sends once they are due. That keeps it testable with
// a scripted host and a made-up clock, and lets the virtual line (in-process)
// and the pseudo-terminal (zeksim) share it.
//
// What the unit does, in the terms of its bootloader:
//  - power-on: after a short start-up it sends the announce byte 0xEF (a unit
//    "found running" sends nothing and keeps its speed and last index); with
//    announceEveryMs it sends it again at that interval until it hears the
//    check byte. A dsPIC whose bytes 0-7 no longer jump into the bootloader
//    does not start.
//  - check byte 0xBF between frames: answered with an ACK that repeats the last
//    index; it is not counted as an exchange.
//  - request frames: a good frame is accepted (index = last + 1, 15 -> 2, the
//    first after a start is 1) and answered with an ACK (even code) or a reply
//    frame (odd code: WHAT echoed without bit 7, index, DLEN, scrambled data,
//    checksum); a bad checksum, an unknown code, a malformed argument or a
//    command this bootloader lacks gets a NACK repeating the last index.
//  - page flags: rdpg acts before the command, erpg and wrpg after it; with
//    SET_ADR all three act on the new address. The page buffer model is
//    described in page_buffer.h. The bootloader area is never erased or
//    written (requests into it are acknowledged and left without effect, or
//    with the boot guard refused with a NACK and counted), and
//    an SH-2 keeps its own bytes 0-7 (its reset vector) whatever page 0 gets.
//  - SET_ADR takes exactly the width of the family (SH-2 4 bytes; others 3
//    bytes when the memory top is 0x10000 or more, else 2); other widths NACK.
//  - SET_SPEED: ACK at the old rate, then the new one by the speed table;
//    a rate above the configured highest one is refused with a NACK.
//  - RESET: a reply frame, then a restart with an announce at 57600.
//  - SND_SPEC: 0x21 then 0x28 opens the relay of a tunnel unit to the unit
//    behind it (which restarts and announces 550 ms later); while relaying,
//    every byte passes both ways, the probe 0x2F gets one extra byte of the
//    relaying unit in front of the inner unit's ACK, a relayed SET_SPEED moves
//    the relaying unit's own rate along, and 0x29 ends the relay (answered by
//    the relaying unit). 0x20, 0x2F, 0xA0 are acknowledged by every unit,
//    0xAA by SH-2 and 0xB0 by SAM C21 units only.
//  - ST/LD: one byte of data space at the current address (AVR: the TWI
//    registers reach the serial EEPROM, twi_eeprom.h); units with direct EE
//    access also take the block forms: LD [A lo, A hi, n] answered with those
//    three bytes and n EE bytes, ST [A lo, A hi, n, n bytes].
//  - RD_FUSES/LK_FUSES only where the preset has fuses; LK_FUSES takes the
//    lock value and its complement, and on AVR can only program lock bits.
//  - GET_DEBUG (SH-2): eight 32-bit counters.

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "page_buffer.h"
#include "request_parser.h"
#include "twi_eeprom.h"
#include "unit_faults.h"
#include "unit_preset.h"

struct TLineByte {
  uint64_t dueUs;
  uint8_t value;
  int baud;  // the rate the unit sent it at
};

// What the unit saw, for tests and the debug answer.
struct TUnitStats {
  int frames = 0;        // complete frames with a good checksum
  int nacks = 0;         // NACKs sent
  int badCrc = 0;
  int checkBytes = 0;
  int pagesWritten = 0;
  int pagesErased = 0;
  int announces = 0;
  int restarts = 0;  // restarts of the fault plan
  int bootWrites = 0;  // erase or write requests that reached into the bootloader area
  int commands[16] = {};
  // Line time of every byte that reached the unit and that it sent, each at
  // the rate it went at (10 bit times), in microseconds.
  double lineUs = 0;
  int specials[256] = {};
};

class CUnitEngine {
 public:
  explicit CUnitEngine(const TUnitConfig& config);
  // A unit with the memories given (a saved state, a unit loaded with firmware).
  CUnitEngine(const TUnitConfig& config, TUnitImage image);
  ~CUnitEngine();

  // Transport side.
  void PowerOn(uint64_t nowUs);
  // Off and on again: a swap planned for the power cycle happens first.
  void PowerCycle(uint64_t nowUs);
  void Receive(uint8_t b, uint64_t nowUs);
  void Advance(uint64_t nowUs);
  // The next byte due at or before nowUs, if any.
  bool PopOutput(uint64_t nowUs, TLineByte& out);
  // Time of the next byte or event; UINT64_MAX when nothing is scheduled.
  uint64_t NextDueUs() const;
  int Baud() const { return baud_; }

  // Test and tool side.
  TUnitImage& Image() { return image_; }
  const TUnitConfig& Config() const { return config_; }
  TFaultPlan& Faults() { return config_.faults; }
  const TUnitStats& Stats() const { return stats_; }
  uint32_t Address() const { return address_; }
  int LastIndex() const { return lastIndex_; }
  bool Relaying() const { return relaying_; }
  bool Bricked() const { return bricked_; }
  bool ApplicationRunning() const { return appRunning_; }
  CUnitEngine* Inner() { return inner_.get(); }
  // Width of SET_ADR in bytes for this unit.
  int AddressWidth() const;

 private:
  void Restart(uint64_t atUs, bool announce);
  // The announces of a bootloader that repeats them until it hears the check byte.
  void AnnounceAgain(uint64_t nowUs);
  bool AtFaultAddress(const TByteFault& fault) const;
  void SwapsOnFrame(uint8_t what);
  bool UnseenChangeHere(TUnseenChange& change, int code);
  bool RefusesAsIfAcked(int code, uint64_t t);
  // The fault plan's restart, when this frame is the one.
  bool RestartsOnFrame(uint8_t what, uint64_t t);
  void Hear(uint8_t b, uint64_t t);
  void HearRelayed(uint8_t b, uint64_t t);
  void Dispatch(uint8_t what, const uint8_t* data, int n, uint64_t t);
  bool Execute(int code, uint8_t flags, uint8_t* data, int n, std::vector<uint8_t>& reply, uint64_t t,
               uint64_t& workUs);
  bool ExecuteSpecial(uint8_t code, uint64_t t, uint64_t& workUs);
  bool ExecuteStore(const uint8_t* data, int n, uint64_t t);
  bool ExecuteLoad(const uint8_t* data, int n, std::vector<uint8_t>& reply);
  void AnswerAck(bool ack, uint64_t t);
  void AnswerFrame(uint8_t what, const std::vector<uint8_t>& reply, uint64_t t);
  void Emit(uint8_t b, uint64_t readyUs);
  // The chosen single fault (TByteFault): how many times a byte passes (0
  // dropped, 2 duplicated), possibly changing it.
  int SingleRequestFault(uint8_t& b);
  int SingleAnswerFault(uint8_t& b);
  void BeginAnswer(int command, int length);
  void EmitRaw(uint8_t b, uint64_t readyUs);
  void PullInner(uint64_t nowUs);
  int NextIndex() const { return lastIndex_ == 0 ? 1 : (lastIndex_ >= 15 ? 2 : lastIndex_ + 1); }
  // Ten bit times (start, 8 data, stop), rounded to the microsecond.
  uint64_t ByteUs() const {
    return config_.pacing ? (10000000ull + static_cast<uint64_t>(baud_) / 2) / static_cast<uint64_t>(baud_) : 0;
  }
  bool Silent(uint64_t t) const;

  // Flash operations (boot area protected).
  uint64_t ErasePage(uint32_t base);
  uint64_t ProgramPages(uint32_t address, bool erase);
  bool InFlash(uint32_t address) const { return address < image_.flash.size(); }
  // The page flags of a request would erase or write a page of the bootloader area.
  bool FlagsReachBootArea(uint8_t flags);

  TUnitConfig config_;
  TUnitImage image_;
  CPageBuffer buffer_;
  std::unique_ptr<CTwiEeprom> twi_;
  CFaultRng rng_;
  CRequestParser parser_;
  CRequestParser relayWatch_;
  std::unique_ptr<CUnitEngine> inner_;
  std::deque<TLineByte> out_;
  TUnitStats stats_;

  bool powered_ = false;
  bool everPowered_ = false;
  bool bricked_ = false;
  bool appRunning_ = false;
  uint64_t firstPowerUs_ = 0;
  uint64_t announcedUs_ = 0;
  bool heardSinceAnnounce_ = false;
  bool announcing_ = false;
  uint64_t nextAnnounceUs_ = 0;
  int baud_ = 57600;
  int followBaud_ = 0;
  int pendingBaud_ = 0;
  bool pendingReset_ = false;  // relayed SET_SPEED: switch after the inner ACK went out
  int lastIndex_ = 0;
  uint32_t address_ = 0;
  uint64_t rxFreeUs_ = 0;
  uint64_t txFreeUs_ = 0;
  bool tunnelArmed_ = false;
  bool relaying_ = false;
  int framesSeen_ = 0;
  int weakCellFailed_ = 0;  // page writes of the weak cell that failed so far
  // Where the host's byte stream and the unit's answer stand, for the single
  // fault: position in the current frame, its length (0 until known) and
  // whether it is the chosen one.
  int rawPos_ = -1;
  int rawLength_ = 0;
  bool rawChosen_ = false;
  int answerPos_ = 0;
  int answerLength_ = 0;
  bool answerChosen_ = false;
  int answerCommand_ = -1;  // the command being answered; -1 outside Dispatch
};
