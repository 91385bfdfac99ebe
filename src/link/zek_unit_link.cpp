// The session as the device layer sees it (CUnitLink): each method hands on
// to the session's own frame layer, commands and fields.

#include <cstdio>
#include <cstring>

#include "link/link_session.h"

TFrameResult CLinkSession::SendData(uint8_t what, int n, const uint8_t* data) { return SendFrame(what, n, data); }
TFrameResult CLinkSession::Command(uint8_t what) { return SendCmd(what); }
TFrameResult CLinkSession::CommandByte(uint8_t what, uint8_t value) { return SendCmdByte(what, value); }
TFrameResult CLinkSession::CommandWord(uint8_t what, uint32_t value) { return SendCmdWord(what, value); }
TFrameResult CLinkSession::Command24(uint8_t what, uint32_t value) { return SendCmd24(what, value); }
bool CLinkSession::CheckLink(int resync) { return TryCon(resync); }
const uint8_t* CLinkSession::Reply() const { return replyData; }
int CLinkSession::ReplyLength() const { return rxLength; }

TFrameResult CLinkSession::SetUnitAddress(uint32_t address, uint8_t flags) { return SetAddress(address, flags); }
TFrameResult CLinkSession::ReadUnitPage(uint32_t address, int count) { return ReadPage(address, count); }
TFrameResult CLinkSession::WriteUnitPage(uint32_t address, uint32_t previousEnd, const uint8_t* data, int n) {
  return WritePage(address, previousEnd, data, n);
}
TFrameResult CLinkSession::WriteUnitBytes(uint32_t address, const uint8_t* data, int n) { return WriteAt(address, data, n); }
TByteResult CLinkSession::StoreUnitByte(uint32_t address, uint8_t value) { return StoreByte(address, value); }
TByteResult CLinkSession::LoadUnitByte(uint32_t address, uint8_t& value) { return LoadByte(address, value); }

void CLinkSession::SetFrameShape(const TFrameShape& shape) { frameShape = shape; }
void CLinkSession::SetReplyWait(int ms) { SetReadTimeout(ms); }
const TLinkTiming& CLinkSession::LinkTiming() const { return timing_; }
void CLinkSession::Wait(int ms) const { Pause(ms); }
void CLinkSession::WaitBeforeRetry() const { RetryPause(); }
void CLinkSession::FollowRate(TUnitRate unit) { FollowUnitRate(unit); }

TDeviceHead& CLinkSession::Head() { return head; }
const TDeviceHead& CLinkSession::Head() const { return head; }
TMemoryTable& CLinkSession::MemoryTable() { return memoryTable; }
const TMemoryTable& CLinkSession::MemoryTable() const { return memoryTable; }
THexFile& CLinkSession::Image() { return image; }
const THexFile& CLinkSession::Image() const { return image; }
uint8_t* CLinkSession::EeBuffer() { return eeBuffer; }
bool CLinkSession::Connected() const { return exchange_.Connected(); }
// The frame layer moves the probe from 1 to 2 when a second answer follows.
void CLinkSession::SetTunnelProbe(bool on) { tunnelProbe = on ? 1 : 0; }
bool CLinkSession::TunnelProbeAnsweredTwice() const { return tunnelProbe == 2; }

void CLinkSession::SetTrace(const char* text) { std::snprintf(traceText, sizeof traceText, "%s", text); }
const char* CLinkSession::Trace() const { return traceText; }

TJobRange CLinkSession::JobRange() const { return {rangeStart, rangeLength}; }
void CLinkSession::CutJobLength(int length) { rangeLength = length; }
const TFirmwareSource& CLinkSession::JobFirmware() const { return jobFirmware; }
const std::optional<std::string>& CLinkSession::JobText() const { return jobText; }
const uint8_t* CLinkSession::DirectWriteBytes() const { return jobData; }
void CLinkSession::CopyNoteToWrite(uint8_t note[128]) const { NoteToWrite(note); }

bool CLinkSession::ChecksTransfers() const { return !exchange_.SkipVerify(); }

void CLinkSession::SetStepProgress(int units) { SetPhaseProgress(units); }
int CLinkSession::StepRetries() const { return retryCount; }
TResumePoint CLinkSession::ResumePoint() const { return {resumeAddress, resumeUnits}; }
void CLinkSession::SetResumePoint(TResumePoint point) {
  resumeAddress = point.address;
  resumeUnits = point.units;
}
bool CLinkSession::StopAsked() const { return StopRequested(); }
