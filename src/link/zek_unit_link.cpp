// The session as the device layer sees it (CUnitLink): each method hands on
// to the session's own frame layer and commands.

#include <cstdio>
#include <cstring>

#include "link/link_session.h"

TFrameResult CLinkSession::SendData(uint8_t what, int n, const uint8_t* data) { return SendFrame(what, n, data); }
TUnitAnswer CLinkSession::Answer() const { return {replyData, rxLength}; }
bool CLinkSession::CheckLink(int resync) { return TryCon(resync); }

// The frame layer moves the probe from 1 to 2 when a second answer follows.
bool CLinkSession::AnsweredTwice(uint8_t what, uint8_t value) {
  tunnelProbe = 1;
  SendCmdByte(what, value);  // only the number of answer bytes matters
  const bool twice = tunnelProbe == 2;
  tunnelProbe = 0;
  return twice;
}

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
void CLinkSession::Wait(int ms) const { Pause(ms); }
void CLinkSession::FollowRate(TUnitRate unit) { FollowUnitRate(unit); }
void CLinkSession::SetTrace(const char* text) { std::snprintf(traceText, sizeof traceText, "%s", text); }
