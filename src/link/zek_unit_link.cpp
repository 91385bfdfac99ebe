// The session as the device layer sees it (CUnitLink): each method hands on
// to the session's frames and commands, or to the keeping of the link.

#include "link/link_session.h"

// Each CUnitLink call here goes unchanged either to frames_, which does the framing and unit
// commands, or to the session's own link keeping; the results pass back as they come, so failures
// are handled in those layers.
TFrameResult CLinkSession::SendData(uint8_t what, int n, const uint8_t* data) {
  return frames_.SendFrame(what, n, data);
}
TUnitAnswer CLinkSession::Answer() const { return frames_.Answer(); }
// The link check is the session's connection attempt, TryCon, with the caller's resync value
// passed on as is.
bool CLinkSession::CheckLink(int resync) { return TryCon(resync); }
bool CLinkSession::AnsweredTwice(uint8_t what, uint8_t value) { return frames_.AnsweredTwice(what, value); }

TFrameResult CLinkSession::SetUnitAddress(uint32_t address, uint8_t flags) {
  return frames_.SetAddress(address, flags);
}
TFrameResult CLinkSession::ReadUnitPage(uint32_t address, int count) { return frames_.ReadPage(address, count); }
TFrameResult CLinkSession::WriteUnitPage(uint32_t address, uint32_t previousEnd, const uint8_t* data, int n) {
  return frames_.WritePage(address, previousEnd, data, n);
}
TFrameResult CLinkSession::WriteUnitBytes(uint32_t address, const uint8_t* data, int n) {
  return frames_.WriteAt(address, data, n);
}
TByteResult CLinkSession::StoreUnitByte(uint32_t address, uint8_t value) { return frames_.StoreByte(address, value); }
TByteResult CLinkSession::LoadUnitByte(uint32_t address, uint8_t& value) { return frames_.LoadByte(address, value); }
void CLinkSession::SetFrameShape(const TFrameShape& shape) { frames_.SetShape(shape); }

// The reply wait is set on port_ directly as its read timeout, not through frames_.
void CLinkSession::SetReplyWait(int ms) { port_.SetReadTimeout(ms); }
void CLinkSession::Wait(int ms) const { Pause(ms); }
void CLinkSession::FollowRate(TUnitRate unit) { FollowUnitRate(unit); }
bool CLinkSession::TakeAnswerDoubt() { return frames_.TakeAnswerDoubt(); }
void CLinkSession::SetTrace(const char* text) { frames_.SetTrace(text); }
