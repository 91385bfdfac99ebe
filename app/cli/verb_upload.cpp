// rizavazi-cli upload: the main job. Connects, reads the head, applies the
// checks that protect the unit from the wrong firmware (asking on the
// terminal), then uploads and reports as the window does.

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "cli/cli_reasons.h"
#include "cli/cli_session.h"
#include "cli/port_fanout.h"
#include "device/head_texts.h"
#include "device/upload_check.h"
#include "archive/start_mode.h"

namespace {

constexpr size_t kNoteBytes = 128;  // the unit's note area

const char kUsage[] =
    "rizavazi-cli upload --port P [--port P2 ...] [FILE] [--yes] [--no-verify] [--note TEXT] [--timeout S] [--log] "
    "[--json]";

// Shows the checks' messages in order; false when one refuses or is answered No.
bool PassChecks(CCliSession& session, const TUploadCheck& check, bool yes) {
  for (int i = 0; i < check.count; ++i) {
    const TCheckMessage& m = check.messages[i];
    if (m.kind == CHECK_REFUSE) {
      session.Refuse(m.text);
      return false;
    }
    if (!session.Console().Ask(m.text, yes)) {
      session.Refuse("Upload cancelled");
      return false;
    }
  }
  return true;
}

// The firmware must load before the operator is asked to power the unit: a
// missing or broken file found after the head read only wastes the unit's
// time (and would be asked about as a name first). The unit's own limit is
// checked again by the job; no unit holds more than this.
constexpr std::uint32_t kLargestUnitImage = 0x100000;

std::optional<TExitCode> CheckFirmwareLoads(CCliSession& session, const TFirmwareSource& firmware) {
  THexFile image(kLargestUnitImage);
  if (LoadFirmware(image, firmware) == 0) return std::nullopt;
  std::string detail = image.errorText;
  if (firmware.OnDisk()) {
    if (const std::string reason = InputFileReason(firmware.path.string()); !reason.empty()) detail += "\n" + reason;
  }
  return session.FailLocally("HEX lodaing - failed...", detail);
}

struct TUploadRequest {
  int startMode = 0;
  TFirmwareSource firmware;
  bool yes = false;
  bool noVerify = false;
  std::optional<std::string> note;
};

// The whole job on one unit: connect, the checks, the upload, the report.
TExitCode UploadUnit(CCliSession& session, const TUploadRequest& request) {
  if (const TExitCode r = session.Connect(); r != TExitCode::Done) return r;
  CZEKchan& chan = session.Chan();
  // The worker owns its head; the checks judge the copy it published.
  TDeviceHead head = chan.HeadSnapshot();
  const TUploadCheck check = CheckBeforeUpload(head, request.startMode, request.firmware);
  if (!check.runs) return session.Refuse("The fuse tester uploads nothing");
  if (!PassChecks(session, check, request.yes)) return TExitCode::Refused;

  if (request.note) {
    uint8_t note[128];
    EncodeNote(*request.note, note);
    chan.SetNoteToWrite(note);
  }
  chan.skipVerify.store(request.noVerify ? 1 : 0);
  const TJobResult result =
      session.RunJob([&](CZEKchan& c) { return c.PostUpload(request.firmware, nullptr); });
  const TExitCode exitCode = session.Report(result, "HEX succesfully uploaded");
  // The window's last word on an unlocked unit.
  if (result == TJobResult::kDone && chan.HeadSnapshot().locked == 0 && !session.Json())
    session.Console().Say(false, "Ignition connected - NOT LOCKED");
  return exitCode;
}

}  // namespace

TExitCode RunUpload(int argc, char** argv) {
  TCliArgs args;
  TSessionOptions options;
  if (const TExitCode r =
          ParseSessionArgs(argc, argv, "upload", kUsage, {"note"}, {"yes", "no-verify"}, args, options);
      r != TExitCode::Done)
    return r;
  TUploadRequest request;
  request.startMode = GetStartMode();
  std::string file;
  if (request.startMode == START_UPDATER) {
    // A special updater uploads its own firmware and nothing else.
    if (!args.positional.empty()) return SessionUsage("upload", kUsage, "a special updater takes no FILE", options.json);
  } else {
    if (args.positional.size() != 1) return SessionUsage("upload", kUsage, "give exactly one FILE", options.json);
    file = args.positional[0];
  }
  // The unit keeps 128 bytes of note; a longer one would lose its end unseen.
  if (const auto note = args.Value("note"); note && note->size() > kNoteBytes)
    return SessionUsage("upload", kUsage,
                        "--note takes at most " + std::to_string(kNoteBytes) + " bytes; this one has " +
                            std::to_string(note->size()),
                        options.json);
  request.firmware = FirmwareForUpload(file);
  if (request.startMode != START_FUSE_TESTER) {
    // Once for every unit, before any of them is asked to be powered.
    CCliSession local(options, "upload");
    if (const auto failed = CheckFirmwareLoads(local, request.firmware)) return *failed;
  }
  request.yes = args.Has("yes");
  request.noVerify = args.Has("no-verify");
  request.note = args.Value("note");
  return RunUnitVerb(options, "upload", [&](CCliSession& session) { return UploadUnit(session, request); });
}
