#pragma once
// The second line the CLI prints after the system's own failure texts ("COM
// Open - port COMn cann't be opened", "LoadHex: Can't open file !",
// "StoreHex: Can't create file !"), which say what failed but not why: the
// path, and the reason as the machine gives it.

#include <string>

// Why the port could not be opened: no such device, permission denied (with
// the dialout hint), in use by another program (named when /proc shows it),
// not a serial port. "<device>: <reason>".
std::string PortOpenReason(const std::string& device);

// Why a file cannot be read: "<path>: <reason>", or empty when it can.
std::string InputFileReason(const std::string& path);

// Why a file cannot be created or written (the directory missing or not
// writable, the path a directory): "<path>: <reason>", or empty when it can.
std::string OutputFileReason(const std::string& path);
