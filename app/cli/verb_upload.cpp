// rizavazi-cli upload: the main job. Connects, reads the head, applies the
// checks that protect the unit from the wrong firmware (asking on the
// terminal), then uploads and reports as the window does.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "cli/cli_reasons.h"
#include "cli/cli_session.h"
#include "device/head_texts.h"
#include "device/upload_check.h"
#include "archive/start_mode.h"

namespace {

const char kUsage[] = "rizavazi-cli upload --port P [FILE] [--yes] [--no-verify] [--note TEXT] [--timeout S] [--log] [--json]";

// A question of the checks: --yes answers yes; without a terminal to ask on the answer is no.
bool Ask(const char* text, bool yes) {
  std::fprintf(stderr, "Warning: %s\n", text);
  if (yes) {
    std::fprintf(stderr, "Yes (--yes)\n");
    return true;
  }
  if (!isatty(STDIN_FILENO)) {
    std::fprintf(stderr, "No (no terminal to ask on; --yes answers yes)\n");
    return false;
  }
  std::fprintf(stderr, "[y/N] ");
  char answer[16] = {};
  if (!std::fgets(answer, sizeof answer, stdin)) return false;
  return answer[0] == 'y' || answer[0] == 'Y';
}

// Shows the checks' messages in order; false when one refuses or is answered No.
bool PassChecks(CCliSession& session, const TUploadCheck& check, bool yes) {
  for (int i = 0; i < check.count; ++i) {
    const TCheckMessage& m = check.messages[i];
    if (m.kind == CHECK_REFUSE) {
      session.Refuse(m.text);
      return false;
    }
    if (!Ask(m.text, yes)) {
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

}  // namespace

TExitCode RunUpload(int argc, char** argv) {
  TCliArgs args;
  TSessionOptions options;
  if (const TExitCode r =
          ParseSessionArgs(argc, argv, "upload", kUsage, {"note"}, {"yes", "no-verify"}, args, options);
      r != TExitCode::Done)
    return r;
  const int startMode = GetStartMode();
  std::string file;
  if (startMode == START_UPDATER) {
    // A special updater uploads its own firmware and nothing else.
    if (!args.positional.empty()) return SessionUsage("upload", kUsage, "a special updater takes no FILE", options.json);
  } else {
    if (args.positional.size() != 1) return SessionUsage("upload", kUsage, "give exactly one FILE", options.json);
    file = args.positional[0];
  }
  const TFirmwareSource firmware = FirmwareForUpload(file);

  CCliSession session(options, "upload");
  if (startMode != START_FUSE_TESTER) {
    if (const auto failed = CheckFirmwareLoads(session, firmware)) return *failed;
  }
  if (const TExitCode r = session.Connect(); r != TExitCode::Done) return r;
  CZEKchan& chan = session.Chan();
  const TUploadCheck check = CheckBeforeUpload(chan.head, startMode, firmware);
  if (!check.runs) return session.Refuse("The fuse tester uploads nothing");
  if (!PassChecks(session, check, args.Has("yes"))) return TExitCode::Refused;

  if (const auto note = args.Value("note")) EncodeNote(*note, chan.head.noteToWrite);
  chan.skipVerify.store(args.Has("no-verify") ? 1 : 0);
  const int result = session.RunJob([&](CZEKchan& c) { return c.PostUpload(firmware, nullptr); });
  const TExitCode exitCode = session.Report(result, "HEX succesfully uploaded");
  // The window's last word on an unlocked unit.
  if (result == 0 && chan.head.locked == 0 && !session.Json()) std::printf("Ignition connected - NOT LOCKED\n");
  return exitCode;
}
