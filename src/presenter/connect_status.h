#pragma once
// The status line the operator sees after a successful head read: the last
// message that applies in the start mode wins.

#include <string>

#include "core/device_head.h"

enum TStatusColour : int { STATUS_PLAIN = 0, STATUS_LIME = 1, STATUS_YELLOW = 2, STATUS_RED = 3 };

struct TConnectStatus {
  std::string text;
  int colour = STATUS_PLAIN;
};

// startMode: 0 normal, 1 updater, 2 fuse tester.
TConnectStatus ConnectStatus(const TDeviceHead& head, int startMode);
