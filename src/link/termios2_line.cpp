/*
 * Puts a descriptor into raw 8N1 at any integer rate through the kernel's termios2 ioctls, and
 * reads back the rate the driver applied.
 */
#include "link/termios2_line.h"

// Only the kernel's view of the terminal here; never <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

int Termios2SetRawLine(int fd, int baud, int* applied) {
  if (applied) *applied = 0;
  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0) return -1;
  tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
  tio.c_oflag &= ~OPOST;
  tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // CBAUD and its input copy are cleared so that BOTHER makes the driver take c_ispeed and
  // c_ospeed as plain numbers.
  tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
  tio.c_ispeed = static_cast<speed_t>(baud);
  tio.c_ospeed = static_cast<speed_t>(baud);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (ioctl(fd, TCSETS2, &tio) != 0) return -1;
  // The rate is read back because the driver may apply a different one; callers compare it with
  // the one asked for.
  if (applied) *applied = Termios2ReadBaud(fd);
  return 0;
}

int Termios2ReadBaud(int fd) {
  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0) return 0;
  return static_cast<int>(tio.c_ospeed);
}
