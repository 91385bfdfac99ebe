#pragma once
// The checks that protect a unit from the wrong firmware, decided here once
// for every front end: what to ask the operator and what to refuse, in the
// order the operator meets them. The front end only shows the messages.

#include "image/firmware_source.h"
#include "core/device_head.h"

enum TCheckKind : int {
  CHECK_ASK = 1,     // Yes/No with the warning icon; only Yes goes on
  CHECK_REFUSE = 2,  // OK with the error icon; the upload does not happen
};

struct TCheckMessage {
  int kind = 0;
  const char* text = "";
  const char* caption = "Warning";
};

struct TUploadCheck {
  bool runs = true;  // false in the fuse tester: the request is dropped silently
  int flags = 0;     // the IdentifyHardware flags of the file
  int count = 0;     // messages to show in order; a No or a refusal ends the upload
  TCheckMessage messages[2];

  // The upload may be posted without asking anything.
  bool PassesSilently() const { return runs && count == 0; }
};

// The checks before an upload of `firmware` (the updater's included entry, the
// AUTO choice or the operator's file, as the front end chose it for its start
// mode) to the unit of `head`; sets the head's hardware names as
// IdentifyHardware does.
TUploadCheck CheckBeforeUpload(TDeviceHead& head, int startMode, const TFirmwareSource& firmware);

// The question, if any, when the operator chooses `file` while a unit is (or
// is not) connected. kind 0: no question.
TCheckMessage CheckFileChoice(TDeviceHead& head, bool connected, const char* file);
