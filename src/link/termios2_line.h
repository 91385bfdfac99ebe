#pragma once
// Line set-up through the kernel's termios2 interface, which takes any integer
// baud rate (BOTHER). It lives in a file of its own because the kernel's
// termios headers and the C library's <termios.h> cannot be included together.

// Raw 8N1, receiver on, modem lines ignored, no flow control, reads return at
// once (the port waits with poll()), and the rate `baud` as an arbitrary rate.
// 0 on success, -1 when the driver refused; `applied` receives the rate the
// driver reports back (0 when it could not be read).
int Termios2SetRawLine(int fd, int baud, int* applied);

// The output rate the driver runs at, or 0 when it cannot be read.
int Termios2ReadBaud(int fd);
