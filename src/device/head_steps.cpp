#include "device/head_steps.h"

#include <algorithm>
#include <cstring>

#include "device/command_set.h"
#include "device/family/unit_family.h"
#include "device/hw_catalogue.h"
#include "device/hw_table.h"
#include "device/job_context.h"
#include "device/processor_table.h"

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
TOpResult TakeReply(CJobContext& chan, uint8_t* out, int n) {
  if (chan.Link().ReplyLength() < n) return ShortAnswer(chan, chan.Link().ReplyLength(), n);
  std::memcpy(out, chan.Link().Reply(), static_cast<size_t>(n));
  return kDone;
}

// Reads the page at 0 into the bootloader's buffer and returns its first 256
// bytes as the reply.
TOpResult ReadFirstPage(CJobContext& chan) {
  if (chan.Link().SetUnitAddress(0, 0) != TFrameResult::kDone) return kFailed;
  if (chan.Link().Command(PAGE_RDPG | NOP) != TFrameResult::kDone) return kFailed;
  return chan.Link().CommandByte(GET_DATA, CountByte(kProbeBytes)) != TFrameResult::kDone ? kFailed : kDone;
}

}  // namespace

TFrameResult AskAgain(CJobContext& chan, uint8_t what) {
  TFrameResult r = TFrameResult::kDone;
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    if (attempt > 0) chan.WaitBeforeRetry();
    r = chan.Link().Command(what);
    if (r == TFrameResult::kDone) break;
  }
  return r;
}

// The whole sequence is repeated after a failure: every part of it only reads
// or places the address, so a repeat finds the unit as the first try did.
TOpResult ReadBlock(CJobContext& chan, uint32_t address, uint8_t* out, int n) {
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    if (attempt > 0) chan.WaitBeforeRetry();
    if (chan.Link().SetUnitAddress(address, 0) != TFrameResult::kDone) return kFailed;
    if (chan.Link().Command(PAGE_RDPG | NOP) != TFrameResult::kDone) continue;
    if (chan.Link().SetUnitAddress(address, 0) != TFrameResult::kDone) return kFailed;
    if (chan.Link().CommandByte(GET_DATA, CountByte(n)) != TFrameResult::kDone) continue;
    return TakeReply(chan, out, n);
  }
  return kFailed;
}

TOpResult ShortAnswer(CJobContext& chan, int got, int wanted) {
  chan.Link().FormatTrace("<short answer %i of %i bytes>", got, wanted);
  return kFailed;
}

TOpResult ProbePageSize(CJobContext& chan) {
  if (ReadFirstPage(chan) != kDone) return kFailed;
  if (chan.Link().ReplyLength() < kProbeBytes) {
    if (chan.Link().ReplyLength() < 1) return ShortAnswer(chan, chan.Link().ReplyLength(), kProbeBytes);
    chan.Head().pageSize = chan.Link().ReplyLength();
    return kDone;
  }
  uint8_t first[kProbeBytes], inverted[kProbeBytes];
  std::memcpy(first, chan.Link().Reply(), sizeof first);
  for (int i = 0; i < kProbeBytes; ++i) inverted[i] = static_cast<uint8_t>(~first[i]);
  // Plain SND_DATA only fills the buffer; nothing is erased or written.
  if (chan.Link().SetUnitAddress(0, 0) != TFrameResult::kDone) return kFailed;
  if (chan.Link().SendData(SND_DATA, kProbeBytes, inverted) != TFrameResult::kDone) return kFailed;
  if (ReadFirstPage(chan) != kDone) return kFailed;
  if (chan.Link().ReplyLength() < kProbeBytes) return ShortAnswer(chan, chan.Link().ReplyLength(), kProbeBytes);
  const uint8_t* again = chan.Link().Reply();
  int restored = 0;
  while (restored < kProbeBytes && again[restored] == first[restored]) ++restored;
  for (int i = restored; i < kProbeBytes; ++i) {
    if (again[i] == first[i]) restored = 0;  // not one reloaded page followed by the buffer
  }
  if (restored == 0) {
    chan.Link().SetTrace("<page size probe failed>");
    return kFailed;
  }
  chan.Head().pageSize = restored;
  return kDone;
}

TOpResult RejectTable(CJobContext& chan, int tableState) {
  chan.Link().SetTrace(TableStateTrace(tableState));
  return kFailed;
}

TOpResult AcceptHwAnswer(CJobContext& chan, const CUnitFamily& family) {
  TDeviceHead& h = chan.Head();
  if (CheckHwAnswer(h) != TABLE_VALID) return RejectTable(chan, h.tableState);
  h.commandSetLevel = CommandSetLevel(h.blVersion, h.family);
  family.ComputeLayout(h);
  return kDone;
}

TOpResult ReadTableAndNote(CJobContext& chan) {
  TDeviceHead& h = chan.Head();
  if (ReadBlock(chan, static_cast<uint32_t>(h.tableAddress), h.hwTable, HWT_SIZE) != kDone) return kFailed;
  return ReadNote(chan);
}

TOpResult ReadTableWords(CJobContext& chan) {
  uint8_t words[HWT_WORDS_SIZE];
  if (ReadBlock(chan, static_cast<uint32_t>(chan.Head().tableAddress), words, HWT_WORDS_SIZE) != kDone)
    return kFailed;
  TableFromWords(chan.Head(), words);
  return kDone;
}

TOpResult ReadNote(CJobContext& chan) {
  TDeviceHead& h = chan.Head();
  return ReadBlock(chan, static_cast<uint32_t>(h.noteAddress), h.noteText, kNoteBytes);
}

TOpResult IdentifyUnit(CJobContext& chan) {
  TDeviceHead& h = chan.Head();
  IdentifyProcessor(h, h.procCode);
  IdentifyHardware(h, h.hwKey, h.customer, nullptr, nullptr);
  if (h.pageSize == PAGE_SIZE_UNKNOWN && ProbePageSize(chan) != kDone) return kFailed;
  h.firmwareState = EvaluateFirmware(h);
  return kDone;
}

void SizeImage(CJobContext& chan, int programStart) {
  chan.Image().Allocate(static_cast<uint32_t>(std::max(chan.Head().imageLimit, 0)));
  chan.Image().programStart = programStart;
  chan.Image().BuildPageMap(chan.Head().pageSize);
}

TOpResult ReadFuses(CJobContext& chan, const CUnitFamily& family) {
  TDeviceHead& h = chan.Head();
  if (h.commandSetLevel == 0) {
    h.fusesRead = 0;
    return kDone;
  }
  if (AskAgain(chan, RD_FUSES) != TFrameResult::kDone) return kFailed;
  family.ApplyFuseReply(h, chan.Link().Reply(), chan.Link().ReplyLength());
  h.fusesRead = 1;
  return kDone;
}

void FollowUnitRate(CJobContext& chan) {
  const TDeviceHead& h = chan.Head();
  if (TraitsOf(h.family).keepsItsRate)
    chan.Link().FollowRate(TUnitRate::kKeepsRate);
  else
    chan.Link().FollowRate((h.commandSetLevel & LEVEL_HS) ? TUnitRate::kHighSpeed : TUnitRate::kNoHighSpeed);
}
