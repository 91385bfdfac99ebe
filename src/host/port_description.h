#pragma once
// What stands behind a COM number, for the operator choosing among several
// adapters: the device node and, for a USB adapter, its maker and product as
// the adapter reports them ("/dev/ttyUSB0 (FTDI FT232R USB UART)"). Read from
// the device tree only; nothing is opened.

#include <string>

#include "host/com_ports.h"

// "" when the number has no device.
std::string PortDescription(int com, const TPortRoots& roots = TPortRoots());
