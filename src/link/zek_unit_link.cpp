// The channel as the device layer sees it (CUnitLink): each method hands on
// to the channel's own frame layer, commands and fields.

#include <cstdio>
#include <cstring>

#include "link/zek_chan.h"

TFrameResult CZEKchan::SendData(uint8_t what, int n, const uint8_t* data) { return SendFrame(what, n, data); }
TFrameResult CZEKchan::Command(uint8_t what) { return SendCmd(what); }
TFrameResult CZEKchan::CommandByte(uint8_t what, uint8_t value) { return SendCmdByte(what, value); }
TFrameResult CZEKchan::CommandWord(uint8_t what, uint32_t value) { return SendCmdWord(what, value); }
TFrameResult CZEKchan::Command24(uint8_t what, uint32_t value) { return SendCmd24(what, value); }
bool CZEKchan::CheckLink(int resync) { return TryCon(resync); }
const uint8_t* CZEKchan::Reply() const { return replyData; }
int CZEKchan::ReplyLength() const { return rxLength; }

TFrameResult CZEKchan::SetUnitAddress(uint32_t address, uint8_t flags) { return SetAddress(address, flags); }
TFrameResult CZEKchan::ReadUnitPage(uint32_t address, int count) { return ReadPage(address, count); }
TFrameResult CZEKchan::WriteUnitPage(uint32_t address, uint32_t previousEnd, const uint8_t* data, int n) {
  return WritePage(address, previousEnd, data, n);
}
TFrameResult CZEKchan::WriteUnitBytes(uint32_t address, const uint8_t* data, int n) { return WriteAt(address, data, n); }
TByteResult CZEKchan::StoreUnitByte(uint32_t address, uint8_t value) { return StoreByte(address, value); }
TByteResult CZEKchan::LoadUnitByte(uint32_t address, uint8_t& value) { return LoadByte(address, value); }

void CZEKchan::SetReplyWait(int ms) { SetReadTimeout(ms); }
const TLinkTiming& CZEKchan::LinkTiming() const { return timing_; }
void CZEKchan::Wait(int ms) const { Pause(ms); }
void CZEKchan::WaitBeforeRetry() const { RetryPause(); }
void CZEKchan::FollowRate(TUnitRate unit) { FollowUnitRate(unit); }

TDeviceHead& CZEKchan::Head() { return head; }
const TDeviceHead& CZEKchan::Head() const { return head; }
TMemoryTable& CZEKchan::MemoryTable() { return memoryTable; }
const TMemoryTable& CZEKchan::MemoryTable() const { return memoryTable; }
THexFile& CZEKchan::Image() { return image; }
const THexFile& CZEKchan::Image() const { return image; }
uint8_t* CZEKchan::EeBuffer() { return eeBuffer; }
bool CZEKchan::Connected() const { return connected.load() != 0; }
// The frame layer moves the probe from 1 to 2 when a second answer follows.
void CZEKchan::SetTunnelProbe(bool on) { tunnelProbe = on ? 1 : 0; }
bool CZEKchan::TunnelProbeAnsweredTwice() const { return tunnelProbe == 2; }

void CZEKchan::SetTrace(const char* text) { std::snprintf(traceText, sizeof traceText, "%s", text); }
const char* CZEKchan::Trace() const { return traceText; }

TJobRange CZEKchan::JobRange() const { return {rangeStart, rangeLength}; }
void CZEKchan::CutJobLength(int length) { rangeLength = length; }
const TFirmwareSource& CZEKchan::JobFirmware() const { return jobFirmware; }
const std::optional<std::string>& CZEKchan::JobText() const { return jobText; }
const uint8_t* CZEKchan::DirectWriteBytes() const { return jobData; }
void CZEKchan::CopyNoteToWrite(uint8_t note[128]) const { NoteToWrite(note); }

void CZEKchan::SetStepProgress(int units) { phaseProgress.store(units); }
int CZEKchan::StepRetries() const { return retryCount; }
TResumePoint CZEKchan::ResumePoint() const { return {resumeAddress, resumeUnits}; }
void CZEKchan::SetResumePoint(TResumePoint point) {
  resumeAddress = point.address;
  resumeUnits = point.units;
}
bool CZEKchan::StopAsked() const { return stopRequest.load() != 0; }
