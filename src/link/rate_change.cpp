// The chosen line rate: the head read takes a unit that can follow to it,
// confirms it, and falls back to a rate that answers. A rate the two ends
// disagree on silences the link, so every step is confirmed and every
// failure ends in a known state: the link at a rate that answers, with one
// line saying why, or the job ended with the operator asked to restart the
// unit (its bootloader starts at 57600 again). Nothing here loops.

#include <cstdio>
#include <string>

#include "link/line_rate.h"
#include "link/link_session.h"

namespace {

constexpr int kHighBaud = 115200;
constexpr int kSetSpeedAttempts = 2;  // a NACK may be a garbled request, not a refusal

}  // namespace

void CLinkSession::SetRateNote(const char* text) {
  log_.Text("<");
  log_.Text(text);
  log_.Text(">");
  exchange_.SetRateNote(text);
}

void CLinkSession::FollowUnitRate(TUnitRate unit) {
  const int chosen = LineRate();
  // Without a choice: exactly what the bootloaders are built around.
  if (chosen == 0) {
    if (unit == TUnitRate::kHighSpeed) {
      ChangeSpeed(1);
      HostFollowed(kHighBaud);
    }
    return;
  }
  const int from = CurrentBaud();
  char text[160];
  if (unit != TUnitRate::kHighSpeed) {
    std::snprintf(text, sizeof text,
                  unit == TUnitRate::kKeepsRate ? "Line at %i baud: dsPIC units keep their rate"
                                                : "Line at %i baud: this unit has no high-speed commands",
                  from);
    SetRateNote(text);
    return;
  }
  if (chosen == kHighBaud) {
    if (!AdapterTakes(kHighBaud, from)) {
      std::snprintf(text, sizeof text, "Line at %i baud: the adapter refused 115200 baud", CurrentBaud());
      SetRateNote(text);
      return;
    }
    ChangeSpeed(1);
    if (HostFollowed(kHighBaud)) SetRateNote("Line at 115200 baud");
    return;
  }
  // A later head read of the same link finds the unit at the rate already.
  if (from == chosen) {
    std::snprintf(text, sizeof text, "Line at %i baud", chosen);
    SetRateNote(text);
    return;
  }
  SwitchToChosenRate(from);
}

// The adapter is asked before the unit is: a unit sent to a rate the host
// cannot follow could only be reached again by a restart.
bool CLinkSession::AdapterTakes(int baud, int from) {
  if (baud == takenBaud_) return true;
  if (baud == refusedBaud_) return false;
  port_.Reopen(baud);
  const bool taken = port_.Has() && RateMatches(port_.Baud(), baud);
  port_.Reopen(from);
  (taken ? takenBaud_ : refusedBaud_) = baud;
  return taken;
}

// The usual change to 115200 instead of the chosen rate (`why` says why),
// when the adapter can follow the unit there; otherwise both stay where they are.
void CLinkSession::FallBackToHighRate(int from, const char* why) {
  char text[200];
  if (!AdapterTakes(kHighBaud, from)) {
    std::snprintf(text, sizeof text, "Line at %i baud: %s, and the adapter refused 115200 baud", CurrentBaud(), why);
    SetRateNote(text);
    return;
  }
  ChangeSpeed(1);
  if (!HostFollowed(kHighBaud)) return;
  std::snprintf(text, sizeof text, "Line at %i baud: %s", CurrentBaud(), why);
  SetRateNote(text);
}

// The unit was sent to `baud`; a host whose adapter could not follow has
// lost it, and the job ends with the reason (the unit forgets the rate when
// it restarts).
bool CLinkSession::HostFollowed(int baud) {
  if (!port_.Has() || PortLost() || restartSeen_ || RateMatches(port_.Baud(), baud)) return true;
  rateLost_ = true;
  FormatTrace(
      "the adapter stayed at %i baud and cannot follow the unit to %i baud; power the unit off and on (it "
      "forgets the rate at restart)",
      port_.Baud(), baud);
  char text[64];
  std::snprintf(text, sizeof text, "No answer at %i baud", baud);
  SetRateNote(text);
  return false;
}

// One NOP at the host's present rate; an index further on than expected is
// the unit's answer too (the NOP before may have reached it and its answer not us).
bool CLinkSession::ConfirmRate() {
  if (restartSeen_ || PortLost()) return false;
  Pause(timing_.pollPauseMs);
  const TFrameResult r = frames_.SendCmd(NOP);
  return r == TFrameResult::kDone || r == TFrameResult::kAckIndexError;
}

void CLinkSession::SwitchToChosenRate(int from) {
  const int chosen = LineRate();
  char text[160];
  std::snprintf(text, sizeof text, "the unit refused %i baud", chosen);
  if (chosen == unitRefusedBaud_) {
    FallBackToHighRate(from, text);
    return;
  }
  if (!AdapterTakes(chosen, from)) {
    std::snprintf(text, sizeof text, "the adapter refused %i baud", chosen);
    FallBackToHighRate(from, text);
    return;
  }
  const uint8_t code = static_cast<uint8_t>(SpeedCodeOfBaud(chosen));
  TFrameResult r = TFrameResult::kRefused;
  for (int attempt = 0; attempt < kSetSpeedAttempts; ++attempt) {
    if (attempt > 0) frames_.RetryPause();
    r = frames_.SendCmdByte(SET_SPEED, code);
    if (r != TFrameResult::kRefused && r != TFrameResult::kNackIndexError) break;
  }
  if (restartSeen_ || PortLost()) return;
  if (r == TFrameResult::kRefused || r == TFrameResult::kNackIndexError) {
    // The unit stays where it was; the usual change takes it to 115200.
    unitRefusedBaud_ = chosen;
    FallBackToHighRate(from, text);
    return;
  }
  // Acknowledged, or its answer lost: the unit may have followed either way.
  SwitchHostRate(chosen);
  if (ConfirmRate()) {
    std::snprintf(text, sizeof text, "Line at %i baud", chosen);
    SetRateNote(text);
    return;
  }
  if (ConfirmRate()) {
    std::snprintf(text, sizeof text, "Line at %i baud (confirmed at the second try)", chosen);
    SetRateNote(text);
    return;
  }
  // Not at the new rate: back to 115200, and to the rate it came from,
  // where a unit that did not hear the request still is.
  std::string tried = std::to_string(chosen);
  for (const int baud : {kHighBaud, from}) {
    if (baud == chosen || tried.find(std::to_string(baud)) != std::string::npos || restartSeen_ || PortLost()) continue;
    tried += " nor at " + std::to_string(baud);
    SwitchHostRate(baud);
    if (ConfirmRate()) {
      std::snprintf(text, sizeof text, "Line at %i baud: no answer at %i baud", baud, chosen);
      SetRateNote(text);
      return;
    }
  }
  if (restartSeen_ || PortLost()) return;
  rateLost_ = true;
  FormatTrace(
      "the unit answered neither at %s baud after SET_SPEED; power it off and on (it forgets the rate at restart)",
      tried.c_str());
  std::snprintf(text, sizeof text, "No answer at %i baud", chosen);
  SetRateNote(text);
}

// The job ends at once: a head read repeated at a rate nobody answers would
// only wait out its retries. The link is searched for again from the rate a
// restarted unit announces at.
bool CLinkSession::EndAfterLostRate() {
  if (!rateLost_) return false;
  rateLost_ = false;
  FinishJob(TJobResult::kHeadReadFailed, Trace(), "No answer after the rate change - power the unit off and on !");
  ResetLinkState();
  if (CurrentBaud() != kAnnounceBaud) ChangeSpeed(SPEED_HOST_LOW);
  frames_.ExpectIndex(-1);
  return true;
}
