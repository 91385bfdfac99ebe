#pragma once
// The rate the host has set on the terminal side of a pseudo-terminal, read
// through the master (any integer rate, as the host's port layer sets them).
// 0 when it cannot be read.
int PtyHostBaud(int masterFd);
