#pragma once
// What the operator reads about the connected unit, formatted once for every
// front end (the window's information panel and `rizavazi-cli info` show the
// same texts). The words and layouts are kept letter for letter: operators
// read the panel by its look, and scripts parse the lines of `info`; do not
// correct or reflow them.

#include <cstdint>
#include <string>

#include "device/fuse_texts.h"
#include "core/device_head.h"

struct THeadTexts {
  // Hardware group; shown only for a valid HW table.
  bool hardwareShown = false;
  std::string processor;
  std::string customer;
  std::string hwKey;
  std::string blLength;
  std::string blVersion;
  bool viaTunnel = false;          // the bootloader-length field turns lime
  bool highSpeed = false;          // the bootloader-version field turns sky blue
  bool tunnelButtonShown = false;
  std::string tunnelButtonCaption;  // "TUNNEL" or "END TUNNEL"

  // Firmware group; the detail fields only for a correct firmware.
  std::string firmwareState;  // "---CORRECT---", "---CORRUPTED---", "---EMPTY---", "---unknown---"
  bool firmwareShown = false;
  std::string booting;
  std::string serialNumber;
  std::string lastProgramming;
  std::string versionMark;
  std::string note;
};

THeadTexts FormatHead(const TDeviceHead& head);

// The 128 note bytes as text: runs of 0x00/0xFF before a text byte become one '~'.
std::string DecodeNote(const uint8_t note[128]);
// The note text back into 128 bytes: '~' and the unused rest become 0xFF.
void EncodeNote(const std::string& text, uint8_t note[128]);

// The character of a customer code: digits for 0..9, 'A'.. for 200 and up.
char CustomerChar(uint8_t customer);
