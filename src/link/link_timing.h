#pragma once
// Every wait of a channel in one place. The defaults are the values the units'
// bootloaders and the front ends are built around; a channel can be given
// another set before its worker starts (CZEKchan::SetTiming), so that tests of
// retries, pulled cables, stuck workers and faults finish in milliseconds.

constexpr int kReadWaitNormal = 800;

struct TLinkTiming {
  // Longest wait for each byte of an ordinary exchange.
  int readWaitMs = kReadWaitNormal;
  // Between the attempts of a protocol operation.
  int retryPauseMs = 30;
  // How long StopThread waits for the worker to end.
  int stopLimitMs = 1250;
  // StopThread's pause after the closing commands, before the port's own
  // settings come back.
  int closeSettleMs = 30;

  // A connection poll: a pause, then a read of at most this long.
  int pollPauseMs = 1;
  int pollWaitMs = 1;
  // Only every this many silent polls looks for a unit that already runs.
  int pollsPerSearch = 1000;
  // How long the search for a running unit waits for each answer.
  int searchAnswerWaitMs = 100;
  // How long the connection after an announce waits for the answers to the
  // check byte and the NOP.
  int announceAnswerWaitMs = 100;
  // Before each idle link check, between its two tries, and once the link is made.
  int idlePauseMs = 5;

  // Entering the tunnel: pauses while the relay opens, polls of 1 ms for the
  // inner unit's announce, the check byte's wait, and the wait around the
  // first exchanges with the inner unit.
  int tunnelOpenPauseMs = 250;
  int tunnelSettlePauseMs = 230;
  int tunnelAnnouncePolls = 200;
  int tunnelPollMs = 1;
  int tunnelCheckWaitMs = 20;
  int tunnelWaitMs = 100;
  // How long the tunnel probe waits for the second answer byte.
  int tunnelProbeWaitMs = 100;
};
