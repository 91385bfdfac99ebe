// Finding the bootloader and keeping hold of it: the connection attempt, the
// check byte, the idle check, the speed change and the tunnel procedure.

#include <chrono>
#include <cstdio>
#include <thread>

#include "link/comm_log.h"
#include "link/sleep_ms.h"
#include "link/zek_chan.h"

namespace {


constexpr int kPollsPerSearch = 1000;
constexpr int kIndexError = 18;

}  // namespace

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

void CZEKchan::ResetLinkState() {
  connected.store(0);
  connectedHow.store(CONNECTED_NOT);
  idlePolls = 0;
  head.tableState = TABLE_NOT_READ;
  head.firmwareState = -1;
  head.fusesRead = -1;
  head.commandSetLevel = -1;
}

// NOP after a check byte; marks the link connected when the unit took it.
int CZEKchan::AttemptNop(const char* logText, int how) {
  SleepMs(1);
  const int r = SendCmd(NOP);
  if (r != 0 && r != kIndexError) return 1;
  connectedHow.store(how);
  connectedBaud.store(portHandle ? portHandle->Baud() : 0);
  connected.store(1);
  SetReadTimeout(kReadWaitNormal);
  CommLogText(logText);
  SleepMs(5);
  DropLateAnswers();
  return 0;
}

// The search for a running unit waits only 1 ms for each answer. A unit
// behind a slow adapter answers later, and the connection may then have been
// made on the answer to an earlier byte while the answer to the NOP still
// waits on the line. Left there, every later exchange would read the answer
// of the one before. Drop what waits and take the index of the next answer
// as it comes.
void CZEKchan::DropLateAnswers() {
  SetReadTimeout(0);
  uint8_t b = 0;
  bool dropped = false;
  while (ReadByte(b)) dropped = true;
  if (dropped) expectedIndex = -1;
  SetReadTimeout(kReadWaitNormal);
}

void CZEKchan::ConnectLink() {
  SetReadTimeout(1);
  uint8_t b = 0;
  if (ReadByte(b)) {
    // Something is on the line; only an announce as its last byte counts.
    SetReadTimeout(0);
    uint8_t last = b;
    while (ReadByte(b)) last = b;
    if (last != ANNOUNCE_BYTE) return;
    WriteByte(CHECK_BYTE);
    SleepMs(1);
    SetReadTimeout(0);
    while (ReadByte(b)) {
    }
    SetReadTimeout(100);
    const int r = SendCmd(NOP);
    // A freshly started bootloader acknowledges its first exchange with index 1.
    if ((r == 0 || r == kIndexError) && expectedIndex == 1) {
      connectedHow.store(CONNECTED_ANNOUNCE);
      connectedBaud.store(portHandle ? portHandle->Baud() : 0);
      connected.store(1);
      SetReadTimeout(kReadWaitNormal);
      CommLogText("conected after Begin");
      SleepMs(5);
      DropLateAnswers();
    }
    return;
  }
  // Silence. Every 1000th poll looks for a bootloader that already runs, at
  // the current rate and then at 115200.
  ++idlePolls;
  if (idlePolls < kPollsPerSearch || idlePolls % kPollsPerSearch != 0) return;
  if (TryCon(1) == 0 && AttemptNop("reconected LO speed", CONNECTED_LOW) == 0) return;
  ChangeSpeed(129);
  SleepMs(1);
  if (TryCon(1) == 0 && AttemptNop("reconected HI speed", CONNECTED_HIGH) == 0) return;
  ChangeSpeed(128);
}

int CZEKchan::TryCon(int resync) {
  const int old = expectedIndex;
  CommLogText("  [CHECK]");
  for (int attempt = 0; attempt < 2; ++attempt) {
    WriteByte(CHECK_BYTE);
    const int r = ReceiveAck();
    // A unit may repeat the index of the last exchange instead of counting
    // the check byte; that is accepted too.
    if (r == 0 || (r == kIndexError && (resync == 1 || expectedIndex == old))) {
      if (r != 0) {
        char text[96];
        std::snprintf(text, sizeof text,
                      attempt == 0 ? "{TryCon pardon E=%02x oBLI=%i CBLI=%i}"
                                   : "{TryCon repeat pardon E=%02x oBLI=%i CBLI=%i}",
                      r, old, expectedIndex);
        CommLogText(text);
      }
      CommLogNewLine();
      return 0;
    }
  }
  CommLogNewLine();
  return 1;
}

void CZEKchan::TestConnection() {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (TryCon(0) == 0) return;
    SleepMs(5);
  }
  const bool pending = jobPending.load(std::memory_order_acquire) != 0;
  CommLogText(pending ? "--Test con=ERROR, JOB interrupted\n" : "--Test con=ERROR\n");
  if (pending) BreakJob();
  ResetLinkState();
}

int CZEKchan::ChangeSpeed(int code) {
  if (code < 128) SendCmdByte(SET_SPEED, static_cast<uint8_t>(code & 0xFF));
  const int baud = SpeedCodeBaud(code);
  char text[48];
  std::snprintf(text, sizeof text, "<SET NEW SPEED %i>", baud);
  CommLogText(text);
  ReopenPort(baud);
  return 0;
}

int CZEKchan::RunTest(int argument) {
  char text[32];
  std::snprintf(text, sizeof text, "  {TEST%i}", argument);
  CommLogText(text);
  CommLogNewLine();
  uint8_t b = 0;
  if (argument == 0) {
    SendCmdByte(SND_SPEC, 0x21);
    SendCmdByte(SND_SPEC, 0x28);
    CommLogText("PH1");
    SetReadTimeout(0);
    SleepMs(250);
    CommLogText("PH2");
    while (ReadByte(b)) {
    }
    CommLogText("PH3");
    SleepMs(230);
    while (ReadByte(b)) {
    }
    CommLogText("PH4");
    for (int i = 0; i < 200; ++i) {
      SleepMs(1);
      if (ReadByte(b) && b == ANNOUNCE_BYTE) {
        std::snprintf(text, sizeof text, "PH5/%i", i);
        CommLogText(text);
        break;
      }
    }
    CommLogText("PH6");
    while (ReadByte(b)) {
    }
    CommLogText("PH7");
    SetReadTimeout(20);
    TryCon(1);
    SetReadTimeout(100);
    CommLogText("PH8");
    ConnectLink();
    CommLogText("PH9");
    SetReadTimeout(100);
    jobCode.store(JOB_RDHEAD);
    phase.store(0);
    return 0;
  }
  if (argument == 255) {
    int r = 0;
    if (head.tunnel) {
      SendCmd(RESET);
      SendCmdByte(SND_SPEC, 0x29);
      SleepMs(1);
      SetReadTimeout(0);
      while (ReadByte(b)) {
      }
      SetReadTimeout(kReadWaitNormal);
      r = SendCmdByte(SND_SPEC, 0x20);
    }
    jobCode.store(JOB_RDHEAD);
    phase.store(0);
    return r;
  }
  return 0;
}
