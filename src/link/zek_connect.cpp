// Finding the bootloader and keeping hold of it: the connection attempt, the
// check byte, the idle check, the speed change and the tunnel procedure.

#include <cstdio>

#include "link/link_session.h"

int SpeedCodeBaud(int code) {
  switch (code & 0x7F) {
    case 0: return 57600;
    case 1: return 115200;
    case 2: return 250000;
    case 3: return 500000;
    case 4: return 1000000;
    case 34: return 345500;
    case 69: return 691000;
    default: return 57600;
  }
}

void CLinkSession::ResetLinkState() {
  exchange_.SetDisconnected();
  idlePolls = 0;
  unitRefusedBaud_ = 0;
  jobs_->ForgetUnit();
}

// NOP after a check byte; marks the link connected when the unit took it.
bool CLinkSession::AttemptNop(const char* logText, int how) {
  Pause(timing_.pollPauseMs);
  const TFrameResult r = frames_.SendCmd(NOP);
  if (r != TFrameResult::kDone && r != TFrameResult::kAckIndexError) return false;
  MarkConnected(logText, how);
  return true;
}

void CLinkSession::MarkConnected(const char* logText, int how) {
  exchange_.SetConnected(how, port_.Has() ? port_.Baud() : 0);
  port_.SetReadTimeout(timing_.readWaitMs);
  log_.Text(logText);
  Pause(timing_.idlePauseMs);
  DropLateAnswers();
}

// The search for a running unit waits only 1 ms for each answer. A unit
// behind a slow adapter answers later, and the connection may then have been
// made on the answer to an earlier byte while the answer to the NOP still
// waits on the line. Left there, every later exchange would read the answer
// of the one before. Drop what waits and take the index of the next answer
// as it comes.
void CLinkSession::DropLateAnswers() {
  port_.SetReadTimeout(timing_.readWaitMs);
  if (frames_.DrainStrayBytes() >= 0) frames_.ExpectIndex(-1);
}

void CLinkSession::ConnectLink() {
  port_.SetReadTimeout(timing_.pollWaitMs);
  uint8_t b = 0;
  if (port_.ReadByte(b)) {
    ConnectAfterAnnounce(b);
    return;
  }
  // Silence. Every 1000th poll looks for a bootloader that already runs, at
  // the current rate (the chosen one when the link dropped there) and then
  // at 115200.
  ++idlePolls;
  const int pollsPerSearch = timing_.pollsPerSearch > 0 ? timing_.pollsPerSearch : 1;
  if (idlePolls < pollsPerSearch || idlePolls % pollsPerSearch != 0) return;
  // A running unit answers as soon as it hears the check byte, but a USB
  // adapter or a busy host can hold its answer back for several milliseconds.
  port_.SetReadTimeout(timing_.searchAnswerWaitMs);
  if (TryCon(1) && AttemptNop("reconected LO speed", CONNECTED_LOW)) return;
  ChangeSpeed(SPEED_HOST_HIGH);
  Pause(timing_.pollPauseMs);
  if (TryCon(1) && AttemptNop("reconected HI speed", CONNECTED_HIGH)) return;
  ChangeSpeed(SPEED_HOST_LOW);
  port_.SetReadTimeout(timing_.pollWaitMs);
}

// `first` came in a poll: something is on the line, and only an announce as
// its last byte counts.
void CLinkSession::ConnectAfterAnnounce(uint8_t first) {
  port_.SetReadTimeout(0);
  uint8_t b = first;
  uint8_t last = first;
  for (int n = 0; n < kMostStrayBytes && port_.ReadByte(b); ++n) last = b;
  if (last != ANNOUNCE_BYTE) return;
  port_.WriteByte(CHECK_BYTE);
  // The check byte is answered with one byte, which is dropped. Waiting for
  // it, rather than only for a fixed millisecond, keeps an answer that comes
  // late from being taken for the NOP's. A bootloader that announces again
  // and again until it hears the check byte may have sent one more on the
  // way: that is no answer.
  port_.SetReadTimeout(timing_.announceAnswerWaitMs);
  for (int n = 0; n < 4 && port_.ReadByte(b) && b == ANNOUNCE_BYTE; ++n) {
  }
  Pause(timing_.pollPauseMs);
  frames_.DrainStrayBytes();
  port_.SetReadTimeout(timing_.announceAnswerWaitMs);
  const TFrameResult r = frames_.SendCmd(NOP);
  // A freshly started bootloader acknowledges its first exchange with index 1.
  if ((r == TFrameResult::kDone || r == TFrameResult::kAckIndexError) && frames_.ExpectedIndex() == 1)
    MarkConnected("conected after Begin", CONNECTED_ANNOUNCE);
}

bool CLinkSession::TryCon(int resync) {
  const int old = frames_.ExpectedIndex();
  log_.Text("  [CHECK]");
  for (int attempt = 0; attempt < 2 && !restartSeen_; ++attempt) {
    const TFrameResult r = frames_.SendCheckByte();
    // The idle check is where a unit that restarted between jobs shows: a
    // fresh bootloader answers it with index 0. So does the search for a unit
    // after a speed change, where a unit that restarted meanwhile must not be
    // taken over as if it had followed.
    if (frames_.RestartSignsSeen() && RestartWatched() && ConfirmRestart()) break;
    // At a raised rate a unit that restarted is silent: it listens at the
    // announce rate. The idle check asks there after the first unanswered
    // check byte, so that the operator sees the new unit within moments.
    if (r == TFrameResult::kNoAnswer && resync == 0 && RestartWatched() && RaisedRate() && ConfirmRestart(true)) break;
    // A unit may repeat the index of the last exchange instead of counting
    // the check byte; that is accepted too.
    if (r == TFrameResult::kDone ||
        (r == TFrameResult::kAckIndexError && (resync == 1 || frames_.ExpectedIndex() == old))) {
      if (r != TFrameResult::kDone) {
        char text[96];
        std::snprintf(
            text, sizeof text,
            attempt == 0 ? "{TryCon pardon E=%02x oBLI=%i CBLI=%i}" : "{TryCon repeat pardon E=%02x oBLI=%i CBLI=%i}",
            ResultNumber(r), old, frames_.ExpectedIndex());
        log_.Text(text);
      }
      log_.NewLine();
      return true;
    }
  }
  log_.NewLine();
  return false;
}

void CLinkSession::TestConnection() {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (TryCon(0)) return;
    Pause(timing_.idlePauseMs);
  }
  // At a raised rate a unit that restarted is silent: it listens at the
  // announce rate, where it is asked before the link is given up.
  if (!restartSeen_ && RestartWatched() && RaisedRate()) ConfirmRestart();
  const bool pending = JobPending() != 0;
  log_.Text(pending ? "--Test con=ERROR, JOB interrupted\n" : "--Test con=ERROR\n");
  // The job was posted while the check ran, after this pass began: it is
  // the one broken off (left pending, it would wait for a link that is gone).
  if (pending) {
    passJob_ = exchange_.Serial();
    BreakJob();
  }
  ResetLinkState();
}

// The unit answers SET_SPEED at the old rate and then follows. When the
// answer does not say that it did (lost, garbled, refused), the host looks
// for the unit with the check byte at the new rate, and failing that at the
// old one, where the request is sent again: one faulty byte must not leave
// the two ends at different rates.
int CLinkSession::ChangeSpeed(int code) {
  const int baud = SpeedCodeBaud(code);
  const int oldBaud = port_.Has() ? port_.Baud() : baud;
  TFrameResult r = TFrameResult::kDone;
  if (code < SPEED_HOST_LOW) r = frames_.SendCmdByte(SET_SPEED, static_cast<uint8_t>(code & 0xFF));
  SwitchHostRate(baud);
  // A unit that restarted on hearing the request answered nothing and now
  // listens at 57600 with a fresh index, whatever rate was asked for.
  if (r != TFrameResult::kDone && r != TFrameResult::kUnitRestarted && code < SPEED_HOST_LOW && RestartWatched())
    ConfirmRestart();
  const bool checked = Connected() && code < SPEED_HOST_LOW && baud != oldBaud;
  for (int attempt = 1; checked && r != TFrameResult::kDone && !restartSeen_ && attempt < 3; ++attempt) {
    if (TryCon(1)) break;
    port_.Reopen(oldBaud);
    if (!TryCon(1)) {
      port_.Reopen(baud);
      break;
    }
    frames_.RetryPause();
    r = frames_.SendCmdByte(SET_SPEED, static_cast<uint8_t>(code & 0xFF));
    port_.Reopen(baud);
  }
  return 0;
}

void CLinkSession::SwitchHostRate(int baud) {
  char text[48];
  std::snprintf(text, sizeof text, "<SET NEW SPEED %i>", baud);
  log_.Text(text);
  port_.Reopen(baud);
}

TFrameResult CLinkSession::RunTest(int argument) {
  char text[32];
  std::snprintf(text, sizeof text, "  {TEST%i}", argument);
  log_.Text(text);
  log_.NewLine();
  // Opening and closing the relay makes units start and takes over whatever
  // index they have: no sign of a restart here is news.
  adopting_ = true;
  TFrameResult r = TFrameResult::kDone;
  if (argument == TEST_ENTER_TUNNEL) r = EnterTunnel();
  if (argument == TEST_LEAVE_TUNNEL) r = LeaveTunnel();
  adopting_ = false;
  return r;
}

// Opens the relay to the unit behind this one and adopts that unit; a head
// read of it follows in the same job.
TFrameResult CLinkSession::EnterTunnel() {
  frames_.SendCmdByte(SND_SPEC, SPEC_TUNNEL_OPEN);
  frames_.SendCmdByte(SND_SPEC, SPEC_TUNNEL_RELAY);
  log_.Text("PH1");
  port_.SetReadTimeout(0);
  Pause(timing_.tunnelOpenPauseMs);
  log_.Text("PH2");
  frames_.DrainStrayBytes();
  log_.Text("PH3");
  Pause(timing_.tunnelSettlePauseMs);
  frames_.DrainStrayBytes();
  log_.Text("PH4");
  uint8_t b = 0;
  for (int i = 0; i < timing_.tunnelAnnouncePolls; ++i) {
    Pause(timing_.tunnelPollMs);
    if (port_.ReadByte(b) && b == ANNOUNCE_BYTE) {
      char text[32];
      std::snprintf(text, sizeof text, "PH5/%i", i);
      log_.Text(text);
      break;
    }
  }
  log_.Text("PH6");
  frames_.DrainStrayBytes();
  log_.Text("PH7");
  port_.SetReadTimeout(timing_.tunnelCheckWaitMs);
  TryCon(1);
  port_.SetReadTimeout(timing_.tunnelWaitMs);
  log_.Text("PH8");
  ConnectLink();
  log_.Text("PH9");
  port_.SetReadTimeout(timing_.tunnelWaitMs);
  ChainHeadRead();
  return TFrameResult::kDone;
}

// Closes the relay (when one is open); a head read of the first unit follows.
TFrameResult CLinkSession::LeaveTunnel() {
  TFrameResult r = TFrameResult::kDone;
  if (relayOpen_) {
    frames_.SendCmd(RESET);
    frames_.SendCmdByte(SND_SPEC, SPEC_TUNNEL_END);
    Pause(timing_.tunnelPollMs);
    port_.SetReadTimeout(0);
    frames_.DrainStrayBytes();
    port_.SetReadTimeout(timing_.readWaitMs);
    r = frames_.SendCmdByte(SND_SPEC, SPEC_TUNNEL_CLOSE);
  }
  ChainHeadRead();
  return r;
}

void CLinkSession::ChainHeadRead() {
  exchange_.SetJobCode(JOB_RDHEAD);
  SetPhase(PHASE_START);
}
