#include "device/head_steps.h"

#include <algorithm>
#include <cstring>

#include "device/command_set.h"
#include "device/family/unit_family.h"
#include "device/hw_catalogue.h"
#include "device/hw_table.h"
#include "device/processor_table.h"
#include "link/unit_link.h"

namespace {

constexpr TOpResult kDone = TOpResult::kDone;
constexpr TOpResult kFailed = TOpResult::kCommFailure;
constexpr int kProbeBytes = 256;
constexpr int kNoteBytes = 128;
// The head read only reads: an exchange whose answer was lost or garbled is
// asked again, three times in all, instead of failing the whole read.
constexpr int kReadAttempts = 3;

// GET_DATA takes its count as one byte; 0 stands for 256.
uint8_t CountByte(int n) { return static_cast<uint8_t>(n & 0xFF); }

// The unit answers with bytes of the whole page it holds; anything beyond the
// reply would be a stale copy of an earlier exchange.
TOpResult TakeReply(CUnitLink& chan, uint8_t* out, int n) {
  if (chan.ReplyLength() < n) return ShortAnswer(chan, chan.ReplyLength(), n);
  std::memcpy(out, chan.Reply(), static_cast<size_t>(n));
  return kDone;
}

// Reads the page at 0 into the bootloader's buffer and returns its first 256
// bytes as the reply.
TOpResult ReadFirstPage(CUnitLink& chan) {
  if (chan.SetUnitAddress(0, 0) != TFrameResult::kDone) return kFailed;
  if (chan.Command(PAGE_RDPG | NOP) != TFrameResult::kDone) return kFailed;
  return chan.CommandByte(GET_DATA, CountByte(kProbeBytes)) != TFrameResult::kDone ? kFailed : kDone;
}

}  // namespace

TFrameResult AskAgain(CUnitLink& chan, uint8_t what) {
  TFrameResult r = TFrameResult::kDone;
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    if (attempt > 0) chan.WaitBeforeRetry();
    r = chan.Command(what);
    if (r == TFrameResult::kDone) break;
  }
  return r;
}

// The whole sequence is repeated after a failure: every part of it only reads
// or places the address, so a repeat finds the unit as the first try did.
TOpResult ReadBlock(CUnitLink& chan, uint32_t address, uint8_t* out, int n) {
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    if (attempt > 0) chan.WaitBeforeRetry();
    if (chan.SetUnitAddress(address, 0) != TFrameResult::kDone) return kFailed;
    if (chan.Command(PAGE_RDPG | NOP) != TFrameResult::kDone) continue;
    if (chan.SetUnitAddress(address, 0) != TFrameResult::kDone) return kFailed;
    if (chan.CommandByte(GET_DATA, CountByte(n)) != TFrameResult::kDone) continue;
    return TakeReply(chan, out, n);
  }
  return kFailed;
}

TOpResult ShortAnswer(CUnitLink& chan, int got, int wanted) {
  chan.FormatTrace("<short answer %i of %i bytes>", got, wanted);
  return kFailed;
}

TOpResult ProbePageSize(CUnitLink& chan) {
  if (ReadFirstPage(chan) != kDone) return kFailed;
  if (chan.ReplyLength() < kProbeBytes) {
    if (chan.ReplyLength() < 1) return ShortAnswer(chan, chan.ReplyLength(), kProbeBytes);
    chan.Head().pageSize = chan.ReplyLength();
    return kDone;
  }
  uint8_t first[kProbeBytes], inverted[kProbeBytes];
  std::memcpy(first, chan.Reply(), sizeof first);
  for (int i = 0; i < kProbeBytes; ++i) inverted[i] = static_cast<uint8_t>(~first[i]);
  // Plain SND_DATA only fills the buffer; nothing is erased or written.
  if (chan.SetUnitAddress(0, 0) != TFrameResult::kDone) return kFailed;
  if (chan.SendData(SND_DATA, kProbeBytes, inverted) != TFrameResult::kDone) return kFailed;
  if (ReadFirstPage(chan) != kDone) return kFailed;
  if (chan.ReplyLength() < kProbeBytes) return ShortAnswer(chan, chan.ReplyLength(), kProbeBytes);
  const uint8_t* again = chan.Reply();
  int restored = 0;
  while (restored < kProbeBytes && again[restored] == first[restored]) ++restored;
  for (int i = restored; i < kProbeBytes; ++i) {
    if (again[i] == first[i]) restored = 0;  // not one reloaded page followed by the buffer
  }
  if (restored == 0) {
    chan.SetTrace("<page size probe failed>");
    return kFailed;
  }
  chan.Head().pageSize = restored;
  return kDone;
}

TOpResult RejectTable(CUnitLink& chan, int tableState) {
  chan.SetTrace(TableStateTrace(tableState));
  return kFailed;
}

TOpResult AcceptHwAnswer(CUnitLink& chan, const CUnitFamily& family) {
  TDeviceHead& h = chan.Head();
  if (CheckHwAnswer(h) != TABLE_VALID) return RejectTable(chan, h.tableState);
  h.commandSetLevel = CommandSetLevel(h.blVersion, h.family);
  family.ComputeLayout(h);
  return kDone;
}

TOpResult ReadTableAndNote(CUnitLink& chan) {
  TDeviceHead& h = chan.Head();
  if (ReadBlock(chan, static_cast<uint32_t>(h.tableAddress), h.hwTable, HWT_SIZE) != kDone) return kFailed;
  return ReadNote(chan);
}

TOpResult ReadTableWords(CUnitLink& chan) {
  uint8_t words[HWT_WORDS_SIZE];
  if (ReadBlock(chan, static_cast<uint32_t>(chan.Head().tableAddress), words, HWT_WORDS_SIZE) != kDone)
    return kFailed;
  TableFromWords(chan.Head(), words);
  return kDone;
}

TOpResult ReadNote(CUnitLink& chan) {
  TDeviceHead& h = chan.Head();
  return ReadBlock(chan, static_cast<uint32_t>(h.noteAddress), h.noteText, kNoteBytes);
}

TOpResult IdentifyUnit(CUnitLink& chan) {
  TDeviceHead& h = chan.Head();
  IdentifyProcessor(h, h.procCode);
  IdentifyHardware(h, h.hwKey, h.customer, nullptr, nullptr);
  if (h.pageSize == PAGE_SIZE_UNKNOWN && ProbePageSize(chan) != kDone) return kFailed;
  h.firmwareState = EvaluateFirmware(h);
  return kDone;
}

void SizeImage(CUnitLink& chan, int programStart) {
  chan.Image().Allocate(static_cast<uint32_t>(std::max(chan.Head().imageLimit, 0)));
  chan.Image().programStart = programStart;
  chan.Image().BuildPageMap(chan.Head().pageSize);
}

TOpResult ReadFuses(CUnitLink& chan, const CUnitFamily& family) {
  TDeviceHead& h = chan.Head();
  if (h.commandSetLevel == 0) {
    h.fusesRead = 0;
    return kDone;
  }
  if (AskAgain(chan, RD_FUSES) != TFrameResult::kDone) return kFailed;
  family.ApplyFuseReply(h, chan.Reply(), chan.ReplyLength());
  h.fusesRead = 1;
  return kDone;
}

void FollowUnitRate(CUnitLink& chan) {
  const TDeviceHead& h = chan.Head();
  if (TraitsOf(h.family).keepsItsRate)
    chan.FollowRate(TUnitRate::kKeepsRate);
  else
    chan.FollowRate((h.commandSetLevel & LEVEL_HS) ? TUnitRate::kHighSpeed : TUnitRate::kNoHighSpeed);
}
