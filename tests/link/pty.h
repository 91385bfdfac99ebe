#pragma once
// A pseudo-terminal pair for tests of the termios port: the test holds the
// master side, the port opens the slave by path.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

struct TPty {
  int master = -1;
  std::string slave;

  TPty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    char name[128];
    if (ptsname_r(master, name, sizeof name) == 0) slave = name;
  }
  ~TPty() { CloseMaster(); }
  TPty(const TPty&) = delete;
  TPty& operator=(const TPty&) = delete;
  bool Ok() const { return master >= 0 && !slave.empty(); }
  void CloseMaster() {
    if (master >= 0) close(master);
    master = -1;
  }
};
