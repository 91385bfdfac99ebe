// The job engine's link-level part: the jobs that need nothing but the frame
// protocol run here in one pass. Jobs that begin with the head read belong to
// the device layer, which installs its pass with SetDeviceJobPass.

#include <atomic>

#include "link/zek_chan.h"

namespace {

std::atomic<TDeviceJobPass> deviceJobPass{nullptr};

}  // namespace

void SetDeviceJobPass(TDeviceJobPass pass) { deviceJobPass.store(pass, std::memory_order_release); }

TDeviceJobPass DeviceJobPass() { return deviceJobPass.load(std::memory_order_acquire); }

void CZEKchan::RunJobPass() {
  const int code = jobCode.load(std::memory_order_relaxed);
  if (code == JOB_SPEED && jobValue < 0) {
    RunSpeedJob();
    return;
  }
  if (!connected.load()) return;  // the job waits for the link
  switch (code) {
    case JOB_LD:
      RunLoadJob();
      return;
    case JOB_ST:
      FinishJob(StoreByte(static_cast<uint32_t>(jobAddress), static_cast<uint8_t>(jobValue)), nullptr, nullptr);
      return;
    case JOB_TEST:
      RunTestJob();
      return;
    case JOB_WRDIRECT:
      RunDirectWriteJob();
      return;
    default:
      break;
  }
  if (TDeviceJobPass pass = DeviceJobPass()) {
    pass(*this);
    return;
  }
  // No device layer in this program: the head read cannot run.
  FinishJob(1, "no device layer", "Read Head - comunication failed...");
}

void CZEKchan::RunSpeedJob() { FinishJob(ChangeSpeed(jobValue), nullptr, nullptr); }

void CZEKchan::RunLoadJob() {
  if (SetAddress(static_cast<uint32_t>(jobAddress), 0) != 0) {
    FinishJob(3, nullptr, nullptr);
    return;
  }
  if (SendCmd(GET_ADR) != 0 || SendCmd(LD) != 0) {
    FinishJob(4, nullptr, nullptr);
    return;
  }
  jobValue = replyData[0];
  FinishJob(0, nullptr, nullptr);
}

void CZEKchan::RunDirectWriteJob() {
  const int r = SendCmdByte(SND_SPEC, 0xA0);
  if (r != 0) {
    FinishJob(r, nullptr, nullptr);
    return;
  }
  const uint32_t start = static_cast<uint32_t>(rangeStart);
  const uint32_t end = start + static_cast<uint32_t>(rangeLength);
  int result = 0;
  // Writes that touch the protected window (the bootloader) are skipped.
  if (end <= head.protectLow || start > head.protectHigh) {
    const bool sh2 = head.family == FAMILY_SH2;
    if (sh2) SetReadTimeout(220);
    if (WriteAt(start, jobData, rangeLength) != 0) result = 1;
    if (sh2) SetReadTimeout(kReadWaitNormal);
  }
  FinishJob(result, nullptr, nullptr);
}

void CZEKchan::RunTestJob() {
  const int r = RunTest(jobValue);
  jobResult.store(r);
  // RunTest chains a head read by turning the job into JOB_RDHEAD; it then
  // stays pending and the next pass runs it.
  if (jobCode.load(std::memory_order_relaxed) == JOB_TEST) FinishJob(r, nullptr, nullptr);
}
