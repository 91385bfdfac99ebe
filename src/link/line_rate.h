#pragma once
// The line rates a front end may choose for the link (the rates of the
// bootloader's speed table), read from a setting, an option or the
// environment the same way by the window and the CLI.

#include <string>

// The speed code of a rate of the table; -1 for any other rate.
int SpeedCodeOfBaud(int baud);

// The rates that are accepted, for the texts that refuse another:
// "57600, 115200, 250000, 345500, 500000, 691000, 1000000".
const char* LineRateChoices();

// Reads a rate: a whole number that is one of the table's rates. True with
// `baud` set; false with `problem` saying what is accepted.
bool ParseLineRate(const std::string& text, int& baud, std::string& problem);

// How far a driver may round a rate and still be taken as giving it (a USB
// adapter reports 115384 for 115200 on some chips): 2 %.
bool RateMatches(int applied, int asked);
