// The last phase of an upload: the HW table with the run mark that makes the
// bootloader start the new firmware, then the operator's note.

#include <cstring>
#include <ctime>
#include <string>

#include "device/family/family_of.h"
#include "device/hw_table.h"
#include "device/job_context.h"
#include "device/programming.h"
#include "device/programming_common.h"
#include "device/station_file.h"
#include "device/version_mark.h"

namespace {

constexpr int kWriteAttempts = 3;
constexpr int kReadTries = 3;
constexpr int kNoteSize = 128;
constexpr int kVectorSize = 8;

// Reads n bytes back from the page buffer at `address`; false when it failed.
bool ReadBack(CJobContext& chan, uint32_t address, int n) {
  for (int attempt = 0; attempt < kReadTries; ++attempt) {
    if (attempt > 0) chan.WaitBeforeRetry();
    if (chan.Link().SetUnitAddress(address, 0) != TFrameResult::kDone) continue;
    const TFrameResult r = chan.Link().CommandByte(GET_DATA, static_cast<uint8_t>(n & 0xFF));
    if (r == TFrameResult::kDone) return true;
    if (r == TFrameResult::kAckIndexError) return false;
  }
  return false;
}

// Writes n bytes at `address` and reads them back, up to three times.
TOpResult WriteAndCheck(CJobContext& chan, uint32_t address, const uint8_t* bytes, int n) {
  constexpr TOpResult kFailed = TOpResult::kCommFailure;
  for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
    if (attempt > 0) chan.WaitBeforeRetry();
    if (chan.Link().WriteUnitBytes(address, bytes, n) != TFrameResult::kDone) return kFailed;
    if (chan.Link().SetUnitAddress(address, 0) != TFrameResult::kDone) return kFailed;
    if (chan.Link().SetUnitAddress(address, PAGE_RDPG) != TFrameResult::kDone) return kFailed;
    if (!ReadBack(chan, address, n)) return kFailed;
    if (chan.Link().ReplyLength() == n && std::memcmp(chan.Link().Reply(), bytes, static_cast<size_t>(n)) == 0) {
      return TOpResult::kDone;
    }
  }
  return kFailed;
}

bool SerialNumberNeeded(const TDeviceHead& head) {
  const uint8_t* serial = head.hwTable + HWT_SERIAL_NUMBER;
  bool erased = true;
  for (int i = 0; i < 8; ++i) erased = erased && serial[i] == 0xFF;
  return erased || (head.firmwareState >= 0 && (head.firmwareState & FIRMWARE_BAD_SERIAL_DATE) != 0);
}

// Random byte, station, second, minute, hour, day, month, year - 2000 of now.
void MakeSerialNumber(TDeviceHead& head, std::time_t now, uint8_t random) {
  std::tm local{};
  localtime_r(&now, &local);
  uint8_t* serial = head.hwTable + HWT_SERIAL_NUMBER;
  serial[7] = static_cast<uint8_t>(local.tm_year + 1900 - 2000);
  serial[6] = static_cast<uint8_t>(local.tm_mon + 1);
  serial[5] = static_cast<uint8_t>(local.tm_mday);
  serial[4] = static_cast<uint8_t>(local.tm_hour);
  serial[3] = static_cast<uint8_t>(local.tm_min);
  serial[2] = static_cast<uint8_t>(local.tm_sec);
  serial[1] = ReadStationNumber();
  serial[0] = random;
}

void SetLastProgTime(TDeviceHead& head, std::time_t now) {
  const uint32_t seconds = static_cast<uint32_t>(now);
  for (int i = 0; i < 4; ++i) head.hwTable[HWT_LAST_PROG_TIME + i] = static_cast<uint8_t>(seconds >> (8 * i));
}

void SetVersionMark(CJobContext& chan) {
  const std::string path = chan.JobFirmware().path.string();
  const TVersionMark mark =
      MarkOfFile(path.empty() ? nullptr : path.c_str(), chan.JobText() ? chan.JobText()->c_str() : nullptr,
                 chan.JobFirmware().OnDisk() ? TDateFallback::FILE_DATE : TDateFallback::NONE);
  std::memcpy(chan.Head().hwTable + HWT_VERSION_MARK, mark.data(), mark.size());
}

void RenewTable(CJobContext& chan, const THostSources& sources) {
  TDeviceHead& head = chan.Head();
  head.hwTable[HWT_RUN_MARK] = RUN_MARK_STABLE;
  const std::time_t now = sources.timeOfDay();
  if (SerialNumberNeeded(head)) MakeSerialNumber(head, now, sources.randomByte());
  SetLastProgTime(head, now);
  SetVersionMark(chan);
  FamilyOf(head).RenewTable(head);
}

TOpResult WriteTable(CJobContext& chan) {
  const uint32_t address = static_cast<uint32_t>(chan.Head().tableAddress);
  if (!TraitsOf(chan.Head().family).usesTableWords) return WriteAndCheck(chan, address, chan.Head().hwTable, HWT_SIZE);
  uint8_t words[HWT_WORDS_SIZE];
  TableToWords(chan.Head(), words);
  // The application's own first 8 bytes: the unit keeps its jump into the
  // bootloader there and starts the application through these.
  if (chan.Image().data && chan.Image().size >= kVectorSize) std::memcpy(words, chan.Image().data.get(), kVectorSize);
  else std::memset(words, 0xFF, kVectorSize);
  return WriteAndCheck(chan, address, words, HWT_WORDS_SIZE);
}

}  // namespace

TOpResult FinishBoot(CJobContext& chan, const THostSources& sources) {
  RenewTable(chan, sources);
  if (WriteTable(chan) != TOpResult::kDone) return TOpResult::kCommFailure;
  const CUnitFamily& family = FamilyOf(chan.Head());
  if (family.Traits().hasNote) {
    // The window may edit the note meanwhile; what is written is also what is checked.
    uint8_t note[kNoteSize];
    chan.CopyNoteToWrite(note);
    if (WriteAndCheck(chan, static_cast<uint32_t>(chan.Head().noteAddress), note, kNoteSize) != TOpResult::kDone)
      return TOpResult::kCommFailure;
  }
  return family.SendEndSpecial(chan);
}
