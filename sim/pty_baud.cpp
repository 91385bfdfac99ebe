/*
 * Reads the output rate the host set on the pseudo-terminal through the termios2 ioctl. Standard
 * rate codes map to integers, while custom (BOTHER) or unlisted codes fall back to the raw
 * c_ospeed; the result is 0 when the ioctl fails.
 */
#include "pty_baud.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace {

int BaudOfCode(unsigned code) {
  switch (code) {
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    case B460800: return 460800;
    case B500000: return 500000;
    case B921600: return 921600;
    case B1000000: return 1000000;
    default: return 0;
  }
}

}  // namespace

int PtyHostBaud(int masterFd) {
  struct termios2 t {};
  if (ioctl(masterFd, TCGETS2, &t) != 0) return 0;
  const unsigned code = t.c_cflag & CBAUD;
  if (code == BOTHER) return static_cast<int>(t.c_ospeed);
  const int known = BaudOfCode(code);
  return known ? known : static_cast<int>(t.c_ospeed);
}
