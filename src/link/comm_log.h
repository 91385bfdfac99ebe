#pragma once
// The communication log: a trace of every byte on the link with millisecond
// timing, decoded requests and replies, protocol events, connection events and
// job changes, written to "log.log" in the current directory.
//
// The switch is off unless the environment variable RIZAVAZI_LOG is 1 or a
// front end turns it on (--log). With the switch off every writer returns at
// once and no file is created; callers never look at what a writer did.

#include <cstdint>

// Turns the log on or off for the whole process. Until this is called the
// switch follows RIZAVAZI_LOG.
void CommLogSetSwitch(bool on);
bool CommLogSwitch();

// 0 when the log is open (a pending new line has been begun), 1 when not.
int CommLogGate();
// The next write begins a new line.
void CommLogNewLine();
// One byte received (direction 0) or sent (direction 1).
void CommLogByte(int direction, uint8_t b);
// One event text.
void CommLogText(const char* s);
// One decoded frame: received frames give the descrambled data and its index;
// sent frames give the whole request (WHAT, DLEN, plain data, checksum), n
// being data length + 4.
void CommLogFrame(int direction, const uint8_t* bytes, int n, int index);
// Flushes when forced or when the last flush is more than a second ago.
void CommLogFlush(int force);

// For tests: a clock in milliseconds replacing the process clock (nullptr
// restores it), and a reset that closes the file and forgets all state.
void CommLogSetClock(int64_t (*clock)());
void CommLogReset();
