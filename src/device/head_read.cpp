#include "device/head_read.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "device/bootloader_check.h"
#include "device/command_set.h"
#include "device/family/unit_family.h"
#include "device/fuse_check.h"
#include "device/head_answer.h"
#include "device/hw_catalogue.h"
#include "device/hw_table.h"
#include "device/memory_layout.h"
#include "device/processor_table.h"
#include "link/unit_link.h"

namespace fs = std::filesystem;

namespace {

constexpr int kProbeBytes = 256;
constexpr int kNoteBytes = 128;
constexpr int kBootHeadOffset = 250;
constexpr int kBootImageSize = static_cast<int>(sizeof(TDeviceHead::bootImage));

// GET_DATA takes its count as one byte; 0 stands for 256.
uint8_t CountByte(int n) { return static_cast<uint8_t>(n & 0xFF); }

int ShortAnswer(CUnitLink& chan, int got, int wanted) {
  chan.FormatTrace("<short answer %i of %i bytes>", got, wanted);
  return HEAD_FAILED;
}

// The unit answers with bytes of the whole page it holds; anything beyond the
// reply would be a stale copy of an earlier exchange.
int TakeReply(CUnitLink& chan, uint8_t* out, int n) {
  if (chan.ReplyLength() < n) return ShortAnswer(chan, chan.ReplyLength(), n);
  std::memcpy(out, chan.Reply(), static_cast<size_t>(n));
  return HEAD_OK;
}

// The head read only reads: an exchange whose answer was lost or garbled is
// asked again, three times in all, instead of failing the whole read.
constexpr int kReadAttempts = 3;

TFrameResult AskAgain(CUnitLink& chan, uint8_t what) {
  TFrameResult r = TFrameResult::kDone;
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    if (attempt > 0) chan.WaitBeforeRetry();
    r = chan.Command(what);
    if (r == TFrameResult::kDone) break;
  }
  return r;
}

// Reads the page at 0 into the bootloader's buffer and returns its first 256
// bytes as the reply.
int ReadFirstPage(CUnitLink& chan) {
  if (chan.SetUnitAddress(0, 0) != TFrameResult::kDone) return HEAD_FAILED;
  if (chan.Command(PAGE_RDPG | NOP) != TFrameResult::kDone) return HEAD_FAILED;
  return chan.CommandByte(GET_DATA, CountByte(kProbeBytes)) != TFrameResult::kDone ? HEAD_FAILED : HEAD_OK;
}

void ProbeTunnel(CUnitLink& chan) {
  chan.Head().tunnel = 0;
  chan.SetTunnelProbe(true);
  chan.CommandByte(SND_SPEC, SPEC_TUNNEL_PROBE);  // only the number of answer bytes matters
  chan.Head().tunnel = chan.TunnelProbeAnsweredTwice() ? 1 : 0;
  chan.SetTunnelProbe(false);
}

int RejectTable(CUnitLink& chan, int tableState) {
  chan.SetTrace(TableStateTrace(tableState));
  return HEAD_FAILED;
}

// Processor, hardware names, page size (probed when the table has none) and
// the firmware's state from the HW table.
int IdentifyUnit(CUnitLink& chan) {
  TDeviceHead& h = chan.Head();
  IdentifyProcessor(h, h.procCode);
  IdentifyHardware(h, h.hwKey, h.customer, nullptr, nullptr);
  if (h.pageSize == PAGE_SIZE_UNKNOWN && ProbePageSize(chan) != 0) return HEAD_FAILED;
  h.firmwareState = EvaluateFirmware(h);
  return HEAD_OK;
}

// The channel's memory image as large as the unit's application area, with
// the page map at the unit's page size.
void SizeImage(CUnitLink& chan, int programStart) {
  chan.Image().Allocate(static_cast<uint32_t>(std::max(chan.Head().imageLimit, 0)));
  chan.Image().programStart = programStart;
  chan.Image().BuildPageMap(chan.Head().pageSize);
}

int ReadFuses(CUnitLink& chan) {
  TDeviceHead& h = chan.Head();
  if (h.commandSetLevel == 0) {
    h.fusesRead = 0;
    return HEAD_OK;
  }
  if (AskAgain(chan, RD_FUSES) != TFrameResult::kDone) return HEAD_FAILED;
  ApplyFuseReply(h, chan.Reply(), chan.ReplyLength());
  h.fusesRead = 1;
  return HEAD_OK;
}

int ReadTableWords(CUnitLink& chan) {
  uint8_t words[HWT_WORDS_SIZE];
  if (ReadBlock(chan, static_cast<uint32_t>(chan.Head().tableAddress), words, HWT_WORDS_SIZE) != 0) return HEAD_FAILED;
  TableFromWords(chan.Head(), words);
  return HEAD_OK;
}

int ReadTableAndNote(CUnitLink& chan) {
  TDeviceHead& h = chan.Head();
  if (ReadBlock(chan, static_cast<uint32_t>(h.tableAddress), h.hwTable, HWT_SIZE) != 0) return HEAD_FAILED;
  return ReadBlock(chan, static_cast<uint32_t>(h.noteAddress), h.noteText, kNoteBytes);
}

constexpr int kStopped = -1;

// A copy of the AVR bootloader area for the reference comparison. A stop
// request ends the head read at once with the copy partial: the job is being
// abandoned, and a partial copy must not be judged.
int CopyBootloader(CUnitLink& chan) {
  TDeviceHead& h = chan.Head();
  const int end = h.bootStart + 256 * h.bootPages;
  for (int a = h.bootStart; a < end; a += h.pageSize) {
    if (chan.StopAsked()) return kStopped;
    if (chan.ReadUnitPage(static_cast<uint32_t>(a), h.pageSize) != TFrameResult::kDone) return HEAD_FAILED;
    const int d = a - h.bootStart;
    if (d >= kBootImageSize) break;
    const int n = std::min({h.pageSize, kBootImageSize - d, chan.ReplyLength()});
    std::memcpy(h.bootImage + d, chan.Reply(), static_cast<size_t>(n));
    h.bootBytesRead += n;
  }
  return HEAD_OK;
}

// The non-AVR families report everything in their hardware answer; only its
// plausibility is checked.
int AcceptHwAnswer(CUnitLink& chan) {
  TDeviceHead& h = chan.Head();
  if (CheckHwAnswer(h) != TABLE_VALID) return RejectTable(chan, h.tableState);
  h.commandSetLevel = CommandSetLevel(h.blVersion, h.family);
  ComputeLayout(h);
  return HEAD_OK;
}

// The end of a head read that succeeded: a unit with the high-speed bit
// follows the host to a faster line (115200, or the rate the operator chose);
// the channel tells the operator when a chosen rate is not reached.
void FollowUnitRate(CUnitLink& chan) {
  const TDeviceHead& h = chan.Head();
  if (FamilyOf(h).KeepsItsRate())
    chan.FollowRate(TUnitRate::kKeepsRate);
  else
    chan.FollowRate((h.commandSetLevel & LEVEL_HS) ? TUnitRate::kHighSpeed : TUnitRate::kNoHighSpeed);
}

int ReadReference(const fs::path& file, std::vector<uint8_t>& image) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return 1;
  THexFile hex(static_cast<uint32_t>(image.size()));
  const int r = hex.data ? hex.ParseHex(f) : -1;
  std::fclose(f);
  if (r != 0) return 1;
  std::memcpy(image.data(), hex.data.get(), image.size());
  return 0;
}

}  // namespace

// The whole sequence is repeated after a failure: every part of it only reads
// or places the address, so a repeat finds the unit as the first try did.
int ReadBlock(CUnitLink& chan, uint32_t address, uint8_t* out, int n) {
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    if (attempt > 0) chan.WaitBeforeRetry();
    if (chan.SetUnitAddress(address, 0) != TFrameResult::kDone) return HEAD_FAILED;
    if (chan.Command(PAGE_RDPG | NOP) != TFrameResult::kDone) continue;
    if (chan.SetUnitAddress(address, 0) != TFrameResult::kDone) return HEAD_FAILED;
    if (chan.CommandByte(GET_DATA, CountByte(n)) != TFrameResult::kDone) continue;
    return TakeReply(chan, out, n);
  }
  return HEAD_FAILED;
}

int ProbePageSize(CUnitLink& chan) {
  if (ReadFirstPage(chan) != 0) return HEAD_FAILED;
  if (chan.ReplyLength() < kProbeBytes) {
    if (chan.ReplyLength() < 1) return ShortAnswer(chan, chan.ReplyLength(), kProbeBytes);
    chan.Head().pageSize = chan.ReplyLength();
    return HEAD_OK;
  }
  uint8_t first[kProbeBytes], inverted[kProbeBytes];
  std::memcpy(first, chan.Reply(), sizeof first);
  for (int i = 0; i < kProbeBytes; ++i) inverted[i] = static_cast<uint8_t>(~first[i]);
  // Plain SND_DATA only fills the buffer; nothing is erased or written.
  if (chan.SetUnitAddress(0, 0) != TFrameResult::kDone) return HEAD_FAILED;
  if (chan.SendData(SND_DATA, kProbeBytes, inverted) != TFrameResult::kDone) return HEAD_FAILED;
  if (ReadFirstPage(chan) != 0) return HEAD_FAILED;
  if (chan.ReplyLength() < kProbeBytes) return ShortAnswer(chan, chan.ReplyLength(), kProbeBytes);
  const uint8_t* again = chan.Reply();
  int restored = 0;
  while (restored < kProbeBytes && again[restored] == first[restored]) ++restored;
  for (int i = restored; i < kProbeBytes; ++i) {
    if (again[i] == first[i]) restored = 0;  // not one reloaded page followed by the buffer
  }
  if (restored == 0) {
    chan.SetTrace("<page size probe failed>");
    return HEAD_FAILED;
  }
  chan.Head().pageSize = restored;
  return HEAD_OK;
}

bool VerifyUnitBootloader(const CUnitLink& chan) {
  return VerifyBootloader(chan.Head(), DefaultReferenceDirectories(), ReadReference);
}

int ReadHead(CUnitLink& chan) {
  TDeviceHead& h = chan.Head();
  // Nothing of the unit read before may survive into this one's head: the
  // unit on the cable may be another one (swapped, or restarted with other
  // firmware), and a field this read does not fill would be the old unit's.
  h = TDeviceHead{};
  h.tableState = TABLE_NOT_READ;
  h.firmwareState = FIRMWARE_UNKNOWN;
  h.commandSetLevel = -1;
  h.flashTop = 0;
  h.locked = 1;
  h.fuseErrors = 0;
  h.bootBytesRead = 0;
  if (AskAgain(chan, GET_HW_T) != TFrameResult::kDone) return HEAD_FAILED;
  // Decoded at once: the probe's answer takes the reply buffer.
  if (DecodeHwAnswer(h, chan.Reply(), chan.ReplyLength()) != 0) return ShortAnswer(chan, 0, 1);
  ProbeTunnel(chan);
  return FamilyOf(h).ReadHead(chan);
}

int ReadHeadAvr(CUnitLink& chan, int flashTop) {
  TDeviceHead& h = chan.Head();
  uint8_t bootHead[BOOT_HEAD_SIZE];
  if (ReadBlock(chan, static_cast<uint32_t>(flashTop + kBootHeadOffset), bootHead, BOOT_HEAD_SIZE) != 0)
    return HEAD_FAILED;
  DecodeBootHead(h, bootHead);
  if (CheckBootHead(h) != TABLE_VALID) return RejectTable(chan, h.tableState);
  h.commandSetLevel = CommandSetLevel(h.blVersion, h.family);
  ComputeLayout(h);
  if (ReadTableAndNote(chan) != 0) return HEAD_FAILED;
  if (IdentifyUnit(chan) != 0) return HEAD_FAILED;
  SizeImage(chan, 0);
  if (ReadFuses(chan) != 0) return HEAD_FAILED;
  const int copied = CopyBootloader(chan);
  if (copied == kStopped) return HEAD_OK;
  if (copied != HEAD_OK) return HEAD_FAILED;
  if (SkipsBootloaderCheck(h)) h.bootBytesRead = 0;
  if (h.bootBytesRead != 0 && !VerifyUnitBootloader(chan)) return HEAD_BOOTLOADER_MISMATCH;
  FollowUnitRate(chan);
  return HEAD_OK;
}

int ReadHeadDspic(CUnitLink& chan, int /*flashTop*/) {
  TDeviceHead& h = chan.Head();
  if (AcceptHwAnswer(chan) != 0) return HEAD_FAILED;
  if (ReadTableWords(chan) != 0) return HEAD_FAILED;
  std::memset(h.noteText, 0, sizeof h.noteText);  // dsPIC units keep no note
  if (IdentifyUnit(chan) != 0) return HEAD_FAILED;
  SizeImage(chan, 0);
  if (ReadFuses(chan) != 0) return HEAD_FAILED;
  FollowUnitRate(chan);
  return HEAD_OK;
}

int ReadHeadSh2(CUnitLink& chan, int /*flashTop*/) {
  TDeviceHead& h = chan.Head();
  if (AcceptHwAnswer(chan) != 0) return HEAD_FAILED;
  if (ReadTableWords(chan) != 0) return HEAD_FAILED;
  if (ReadBlock(chan, static_cast<uint32_t>(h.noteAddress), h.noteText, kNoteBytes) != 0) return HEAD_FAILED;
  if (IdentifyUnit(chan) != 0) return HEAD_FAILED;
  SizeImage(chan, 0);
  if (ReadFuses(chan) != 0) return HEAD_FAILED;
  chan.Command(GET_DEBUG);  // the unit's counters; only the communication log shows them
  FollowUnitRate(chan);
  return HEAD_OK;
}

int ReadHeadSamc(CUnitLink& chan, int /*flashTop*/) {
  if (AcceptHwAnswer(chan) != 0) return HEAD_FAILED;
  if (ReadTableAndNote(chan) != 0) return HEAD_FAILED;
  if (IdentifyUnit(chan) != 0) return HEAD_FAILED;
  SizeImage(chan, SAMC_PROGRAM_START);
  if (ReadFuses(chan) != 0) return HEAD_FAILED;
  FollowUnitRate(chan);
  return HEAD_OK;
}
