// rizavazi-cli upload: the main job. Connects, reads the head, applies the
// checks that protect the unit from the wrong firmware (asking on the
// terminal), then uploads and reports as the window does.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "archive/core_context.h"
#include "cli/cli_reasons.h"
#include "cli/cli_session.h"
#include "cli/port_fanout.h"
#include "device/checked_unit.h"
#include "device/head_texts.h"
#include "device/hw_table.h"
#include "device/unit_texts.h"
#include "image/hex_file.h"
#include "archive/run_start.h"
#include "archive/signing_station.h"
#include "host/config_dir.h"
#include "device/firmware_directory.h"
#include "presenter/session_presenter.h"

namespace {

constexpr size_t kNoteBytes = 128;  // the unit's note area

const char kUsage[] =
    "rizavazi-cli upload --port P [--port P2 ...] [FILE | --auto DIR [--allow-older]] [--yes] "
    "[--no-verify | --verify] [--note TEXT] [--timeout S] [--log] [--json]";

// The checks' questions on the terminal (or answered by --yes); a refusal is
// reported with the verdict, as the last word of the job.
class CTerminalQuestions final : public IOperatorQuestions {
 public:
  CTerminalQuestions(IUnitConsole& console, bool yes) : console_(console), yes_(yes) {}
  bool Ask(const TCheckMessage& question) override { return console_.Ask(question.text, yes_); }
  void Refuse(const TCheckMessage&) override {}

 private:
  IUnitConsole& console_;
  bool yes_;
};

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
  std::optional<std::string> autoDirectory;  // --auto DIR: each unit's file is chosen there
  bool allowOlder = false;                    // --allow-older: AUTO may upload a file that is not later
  CQaven* ownArchive = nullptr;               // an updater's signature entries
  TSigningPolicy signing;
};

// Why a firmware directory cannot be listed, or "" when it can.
std::string DirectoryReason(const std::string& directory) {
  std::error_code error;
  std::filesystem::directory_iterator listing(directory, error);
  return error ? directory + ": " + error.message() : "";
}

constexpr char kAutoUnreadable[] = "AUTO: the firmware directory cannot be read";

// AUTO mode's choice for the connected unit, said with its reason, by the
// rule of the window's AUTO mode: only a file later than the unit's sound
// firmware is uploaded (`allowOlder` takes an older or the same one through
// the usual checks). Nothing, with the job reported, when no file suits or is
// later (refused), or the directory or the file cannot be read (failed).
std::optional<TFirmwareSource> ChooseForUnit(CCliSession& session, const CSessionPresenter& presenter,
                                             const std::string& directory, bool allowOlder, bool signedOnly,
                                             TExitCode& exitCode) {
  if (const std::string reason = DirectoryReason(directory); !reason.empty()) {
    exitCode = session.FailLocally(kAutoUnreadable, reason);
    return std::nullopt;
  }
  const TDeviceHead head = session.Chan().HeadSnapshot();
  const TDirectoryReader files =
      signedOnly ? TrustedFilesOnly(FileSystemDirectories(), ThisStationPlaces()) : FileSystemDirectories();
  const TAutoOutcome outcome = presenter.ChooseAuto(head, {EveryKeyIn(directory), {}, false, files, true});
  if (!outcome.found) {
    exitCode = session.Refuse(outcome.told.c_str());
    return std::nullopt;
  }
  const TAutoChoice& choice = outcome.choice;
  if (session.Json())
    session.Console().Event("\"event\":\"auto\",\"job\":\"upload\",\"file\":" + JsonString(choice.file) +
                            ",\"why\":" + JsonString(choice.why));
  else
    session.Console().Say(false, outcome.told);
  TJobStart record{"upload"};
  record.file = choice.file;
  session.RecordJob(record);
  if (!choice.uploadWanted && !allowOlder) {
    std::string unitMark = FormatMark(UnitVersionMark(head));  // "261212a_": the separator goes
    if (!unitMark.empty() && unitMark.back() == '_') unitMark.pop_back();
    const std::string text = "AUTO: " + std::filesystem::path(choice.file).filename().string() +
                             " is not later than the unit's firmware " + unitMark +
                             ": nothing uploaded (--allow-older uploads it all the same)";
    exitCode = session.Refuse(text.c_str());
    return std::nullopt;
  }
  TFirmwareSource firmware(choice.file);
  if (const auto failed = CheckFirmwareLoads(session, firmware)) {
    exitCode = *failed;
    return std::nullopt;
  }
  return firmware;
}

// The upload's end: the report, the unit on the line when another one
// answered, and what follows a success.
TExitCode ReportUpload(CCliSession& session, const CSessionPresenter& presenter, bool noVerify, TJobResult result) {
  const TExitCode exitCode = session.Report(result, CSessionPresenter::SuccessText(TOperatorJob::kUpload));
  const TDeviceHead head = session.Chan().HeadSnapshot();
  if (result == TJobResult::kOtherUnit) {
    if (!session.Json()) session.Console().Say(true, "the unit on the line now: " + DescribeUnit(head));
    return TExitCode::Refused;
  }
  // Report words a failure from the channel; what follows a success (an
  // unlocked unit is named, as in the window) needs only the head.
  const TJobEndReport end = presenter.JobEnd({TOperatorJob::kUpload, result, "", "", head});
  if (end.then && !session.Json()) session.Console().Say(false, end.then->text);
  if (result == TJobResult::kDone && noVerify && !session.Json())
    session.Console().Say(false, "not verified: the pages written were not read back (--no-verify)");
  return exitCode;
}

// The whole job on one unit: connect, the checks, the upload, the report.
TExitCode UploadUnit(CCliSession& session, const TUploadRequest& request) {
  if (const TExitCode r = session.Connect(); r != TExitCode::Done) return r;
  CZEKchan& chan = session.Chan();
  const CSessionPresenter presenter(request.startMode);
  TFirmwareSource firmware = request.firmware;
  if (request.autoDirectory) {
    // A unit for which no file suits is kept as refused, one whose file
    // cannot be read as failed.
    session.RecordJob({"upload"});
    TExitCode notChosen = TExitCode::Refused;
    const auto chosen = ChooseForUnit(session, presenter, *request.autoDirectory, request.allowOlder,
                                      request.signing.requireSigned, notChosen);
    if (!chosen) return notChosen;
    firmware = *chosen;
  }
  if (request.note) {
    uint8_t note[128];
    EncodeNote(*request.note, note);
    chan.SetNoteToWrite(note);
  }
  uint8_t noteWritten[128];
  chan.NoteToWrite(noteWritten);
  // Who released the file is judged before any question: a refusal needs no
  // answer, and nothing has gone to the unit yet. The record keeps the signer.
  const TUploadSignature signature =
      JudgeUploadSignature(firmware, *request.ownArchive, ThisStationPlaces(), request.signing);
  TJobStart record{"upload"};
  record.signer = RecordedSigner(signature.check);
  record.signerFingerprint = signature.check.fingerprint;
  record.fileBytes = signature.checkedBytes;
  // The job writes the bytes that were checked, whatever the file holds by then.
  firmware = CheckedFirmware(firmware, signature);
  if (firmware.OnDisk()) record.file = firmware.path;
  record.note = DecodeNote(noteWritten);
  record.verified = request.noVerify ? 0 : 1;
  session.RecordJob(record);
  // The worker owns its head; the checks judge the copy it published, and
  // the job writes only to the unit they were made for.
  const TDeviceHead checkedHead = chan.HeadSnapshot();
  CTerminalQuestions questions(session.Console(), request.yes);
  if (!signature.verdict.go) return session.Refuse(signature.verdict.refusal.c_str());
  if (signature.check.state != TSignatureState::kUnsigned && !session.Json())
    session.Console().Say(false, firmware.path.filename().string() + ": " + SignerText(signature.check));
  // The session's order from here is the flow's: the checks, the record's
  // row, the post, the wait and the job's end.
  chan.SetSkipVerify(request.noVerify);
  const TUploadTurn turn = session.Flow().CheckAndPostUpload(presenter, checkedHead, firmware, questions);
  const TUploadVerdict& verdict = turn.verdict;
  if (!verdict.Go()) return session.Refuse(verdict.message.c_str(), verdict.question, verdict.advice);
  TExitCode exitCode = TExitCode::Failed;
  session.AwaitJob(*turn.posted,
                   [&](TJobResult result) { exitCode = ReportUpload(session, presenter, request.noVerify, result); });
  return exitCode;
}

}  // namespace

TExitCode RunUpload(CCoreContext& core, int argc, char** argv) {
  TCliArgs args;
  TSessionOptions options;
  UseContext(options, core);
  if (const TExitCode r =
          ParseSessionArgs(argc, argv, "upload", kUsage, {"note", "auto"},
                           {"yes", "no-verify", "verify", "allow-older"}, args, options);
      r != TExitCode::Done)
    return r;
  if (args.Has("verify") && args.Has("no-verify"))
    return SessionUsage("upload", kUsage, "--verify and --no-verify exclude each other", options.json);
  TUploadRequest request;
  request.startMode = core.start.mode;
  request.ownArchive = &core.archive;
  request.signing = ThisSigningPolicy(ThisStationPlaces(), ConfigDirectory() / kSettingsFileName);
  std::string file;
  if (request.startMode == START_UPDATER) {
    // A special updater uploads its own firmware and nothing else.
    if (!args.positional.empty()) return SessionUsage("upload", kUsage, "a special updater takes no FILE", options.json);
  } else if (const auto directory = args.Value("auto")) {
    if (!args.positional.empty())
      return SessionUsage("upload", kUsage, "--auto chooses the file: give no FILE with it", options.json);
    std::error_code error;
    if (!std::filesystem::is_directory(*directory, error))
      return SessionUsage("upload", kUsage, "--auto: " + *directory + " is not a directory", options.json);
    // Found before any unit is asked to be powered: a local failure.
    if (const std::string reason = DirectoryReason(*directory); !reason.empty()) {
      CCliSession local(options, "upload");
      return local.FailLocally(kAutoUnreadable, reason);
    }
    request.autoDirectory = *directory;
  } else {
    if (args.positional.size() != 1) return SessionUsage("upload", kUsage, "give exactly one FILE", options.json);
    file = args.positional[0];
  }
  if (args.Has("allow-older") && !request.autoDirectory)
    return SessionUsage("upload", kUsage, "--allow-older goes with --auto", options.json);
  request.allowOlder = args.Has("allow-older");
  // The unit keeps 128 bytes of note; a longer one would lose its end unseen.
  if (const auto note = args.Value("note"); note && note->size() > kNoteBytes)
    return SessionUsage("upload", kUsage,
                        "--note takes at most " + std::to_string(kNoteBytes) + " bytes; this one has " +
                            std::to_string(note->size()),
                        options.json);
  if (!request.autoDirectory) request.firmware = FirmwareForUpload(core.start, core.archive, file);
  if (request.startMode != START_FUSE_TESTER && !request.autoDirectory) {
    // Once for every unit, before any of them is asked to be powered.
    CCliSession local(options, "upload");
    if (const auto failed = CheckFirmwareLoads(local, request.firmware)) return *failed;
  }
  request.yes = args.Has("yes");
  request.noVerify = args.Has("no-verify");
  request.note = args.Value("note");
  return RunUnitVerb(options, "upload", [&](CCliSession& session) { return UploadUnit(session, request); });
}
