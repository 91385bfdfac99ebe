// A unit that starts afresh in the middle of the work: its supply dipped, or
// the operator put another unit on the cable. A freshly started bootloader
// has reset its address, its rate (57600) and its exchange index, so a job
// that went on against it would read or write the wrong place and could end
// as if nothing had happened. What gives it away:
//  - its announce byte where an answer is due, or among stray bytes;
//  - an index only a fresh bootloader gives: 0 (nothing done since the
//    start) or 1 (its first exchange), while this link has gone further
//    (indices of a running link go round from 15 to 2, never back to 0/1);
//  - at a raised rate, silence: the fresh unit listens at 57600.
// Each of these may also be a byte the line lost or changed, so the unit is
// asked with the check byte, which it answers with the index of its last
// exchange without counting the check: only 0 or 1 confirms the restart.
// A confirmed restart ends the job at once (no frame goes out until then),
// and the link is searched for again, so that the head is read afresh
// before anything uses it.

#include <cstdio>

#include "link/job_texts.h"
#include "link/link_session.h"

bool CLinkSession::RestartWatched() const {
  return Connected() && !adopting_ && !frames_.Probing() && !StopRequested() && !PortLost();
}

bool CLinkSession::ConfirmRestart(bool lineQuiet) {
  probedSinceAnswer_ = true;
  // The unit may still be inside a frame that lost a byte; a check byte sent
  // then would be taken as part of it. After an exchange that got no byte
  // at all there is nothing to wait out.
  if (!lineQuiet) frames_.WaitLineQuiet();
  int index = frames_.ProbeIndex();
  const int baud = port_.Has() ? port_.Baud() : kAnnounceBaud;
  if (index < 0 && baud != kAnnounceBaud) {
    SwitchHostRate(kAnnounceBaud);
    index = frames_.ProbeIndex();
    if (!frames_.RestartSign(index)) SwitchHostRate(baud);
  }
  if (!frames_.RestartSign(index)) return false;
  restartSeen_ = true;
  exchange_.CountRestart();
  FormatTrace("<unit restarted: index %i>", index);
  log_.Text(Trace());
  return true;
}

// Looks at the exchange that just ended for the signs of a restart.
TFrameResult CLinkSession::CheckForRestart(TFrameResult result) {
  if (result == TFrameResult::kDone) {
    failedRow_ = 0;
    probedSinceAnswer_ = false;
    return result;
  }
  ++failedRow_;
  if (!RestartWatched()) return result;
  const bool raisedRate = RaisedRate();
  const bool suspicious = frames_.RestartSignsSeen() || (raisedRate && failedRow_ >= 2 && !probedSinceAnswer_);
  frames_.ClearRestartSigns();
  if (!suspicious) return result;
  if (!ConfirmRestart()) return result;
  return TFrameResult::kUnitRestarted;
}

// What the operator reads when a restart ended the job: a short text that
// fits the window's status line, and a second line with what it means for
// the unit or the file and what to do.
TRestartTexts CLinkSession::RestartTexts() const {
  if (Phase() < PHASE_AFTER_HEAD)
    return {"Unit restarted - read again...", "the unit restarted during the head read; nothing was changed, try again"};
  switch (JobCode()) {
    case JOB_UPLOAD:
      return {"Unit restarted - UNFINISHED...",
              "the unit restarted during the upload: the firmware is incomplete and the unit stays in its "
              "bootloader; upload again"};
    case JOB_DNLOAD:
      return {"Unit restarted - nothing stored...",
              "the unit restarted during the download: nothing was stored; download again"};
    case JOB_EERD:
      return {"Unit restarted - nothing stored...",
              "the unit restarted during the EE read: nothing was stored; read again"};
    case JOB_EEWR:
      return {"Unit restarted - EE UNFINISHED...",
              "the unit restarted during the EE write: the EEPROM may be partly written; write again"};
    default: return {"Unit restarted - job broken off...", "the unit restarted during the job; try again"};
  }
}

void CLinkSession::FailStep(TJobResult result, const char* detail, const char* message) {
  if (restartSeen_) {
    const TRestartTexts texts = RestartTexts();
    FinishJob(result, texts.detail, texts.message);
  } else if (PortLost()) {
    FinishJob(result, job_text::kPortGone, message);
  } else {
    FinishJob(result, detail, message);
  }
}

// After a confirmed restart: the job has ended (a job that had no step left to
// fail ends here), and the link is made again with the fresh unit, at once
// and at its announce rate, so that its head is read before anything uses it.
void CLinkSession::AfterRestart() {
  passJob_ = exchange_.Serial();
  if (JobPending()) {
    const TRestartTexts texts = RestartTexts();
    FinishJob(TJobResult::kBrokenOff, texts.detail, texts.message);
  }
  restartSeen_ = false;
  failedRow_ = 0;
  probedSinceAnswer_ = false;
  frames_.ForgetQuietNeed();
  ResetLinkState();
  if (RaisedRate()) ChangeSpeed(SPEED_HOST_LOW);
  frames_.ResetIndex(-1);
  const int pollsPerSearch = timing_.pollsPerSearch > 0 ? timing_.pollsPerSearch : 1;
  idlePolls = pollsPerSearch - 1;
}
