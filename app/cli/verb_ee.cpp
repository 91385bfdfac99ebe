// rizavazi-cli ee-read and ee-write: the unit's EEPROM from..to into a binary
// file, or a binary file into it. One body; the two differ only in the job
// they post and the words they report.

#include <cstdio>
#include <filesystem>
#include <string>

#include "archive/core_context.h"
#include "cli/cli_reasons.h"
#include "cli/cli_session.h"
#include "device/address_range.h"
#include "device/ee_memory.h"
#include "device/ee_transfer.h"
#include "presenter/session_presenter.h"

namespace {

struct TEeVerb {
  const char* name;
  const char* usage;
  TOperatorJob job;  // its success text is the presenter's
  TPostResult (CZEKchan::*post)(int from, int length, const std::filesystem::path& fileName);
  // The file's problem as the job would report it, checked before the unit
  // is asked to be powered.
  const char* fileFailure;
  std::string (*fileReason)(const std::string& path);
};

const TEeVerb kEeRead = {
    "ee-read", "rizavazi-cli ee-read --port P --from A --to B FILE [--timeout S] [--log] [--json]",
    TOperatorJob::kEeRead, &CZEKchan::PostEERead, "Storing BIN file - storing failed...",
    &OutputFileReason};
const TEeVerb kEeWrite = {
    "ee-write", "rizavazi-cli ee-write --port P --from A --to B FILE [--timeout S] [--log] [--json]",
    TOperatorJob::kEeWrite, &CZEKchan::PostEEWrite, "Loading BIN file - failed...", &InputFileReason};

std::string Hex(long long value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", value);
  return text;
}

std::string ReversedProblem(long long from, long long to) {
  return "the range " + Hex(from) + ".." + Hex(to) + " is empty: --to lies before --from";
}

// A range that runs past the unit's EEPROM is cut there; the operator is told
// to what, so that a file shorter than asked for is no surprise.
void SayCut(CCliSession& session, const TEeRange& range, long long from, long long to) {
  const long long last = range.start + range.length - 1;
  if (last >= to) return;
  const std::string text = "the range " + Hex(from) + ".." + Hex(to) + " is cut to " + Hex(range.start) + ".." +
                           Hex(last) + ": the unit's EEPROM holds " + std::to_string(range.eeSize) + " bytes";
  if (session.Json())
    session.Console().Event("\"event\":\"range\",\"from\":" + std::to_string(range.start) + ",\"to\":" +
                            std::to_string(last) + ",\"text\":" + JsonString(text));
  else
    session.Console().Say(false, text);
}

TExitCode RunEeTransfer(const TEeVerb& verb, CCoreContext& core, int argc, char** argv) {
  TCliArgs args;
  TSessionOptions options;
  UseContext(options, core);
  if (const TExitCode r = ParseSessionArgs(argc, argv, verb.name, verb.usage, {"from", "to"}, {}, args, options);
      r != TExitCode::Done)
    return r;
  if (args.positional.size() != 1) return SessionUsage(verb.name, verb.usage, "give exactly one FILE", options.json);
  const auto from = ParseNumber(args.Value("from").value_or(""));
  const auto to = ParseNumber(args.Value("to").value_or(""));
  if (!from || !to || *from < 0 || *from > 0xFFFF || *to < 0 || *to > 0xFFFF)
    return SessionUsage(verb.name, verb.usage, "--from and --to take EEPROM addresses 0..0xFFFF", options.json);
  // Known without the unit: no reason to have it powered first.
  if (*to < *from) return SessionUsage(verb.name, verb.usage, ReversedProblem(*from, *to), options.json);
  const std::string file = args.positional[0];

  CCliSession session(options, verb.name);
  if (const std::string reason = verb.fileReason(file); !reason.empty())
    return session.FailLocally(verb.fileFailure, "can't open file\n" + reason);
  // A BIN file with nothing in it writes nothing: known before the unit is powered.
  std::error_code error;
  if (verb.post == &CZEKchan::PostEEWrite && std::filesystem::is_regular_file(file, error) &&
      std::filesystem::file_size(file, error) == 0 && !error)
    return session.FailLocally(verb.fileFailure, file + ": the file is empty, there is nothing to write");
  if (const TExitCode r = session.Connect(); r != TExitCode::Done) return r;
  session.RecordJob({verb.name, "", "", 0, file});
  TMemoryTable memory = session.Chan().MemoryTableSnapshot();
  EvaluateMemory(session.Chan().HeadSnapshot(), session.Chan().Connected(), memory);
  const TEeRange range = DecideEeRange(memory, *from, *to);
  switch (range.verdict) {
    case TEeRangeVerdict::Ok:
      break;
    case TEeRangeVerdict::NoTransfer:
      return session.Refuse("the unit offers no EEPROM transfer");
    case TEeRangeVerdict::NoTwiRegisters: {
      char text[96];
      std::snprintf(text, sizeof text, "the unit offers no EEPROM transfer: no TWI registers known for processor 0x%02x",
                    static_cast<unsigned>(memory.processorId));
      return session.Refuse(text);
    }
    case TEeRangeVerdict::Reversed:
      return session.Usage(ReversedProblem(*from, *to));
    case TEeRangeVerdict::StartBeyond:
      return session.Usage("the range starts at " + Hex(*from) + ", beyond the unit's EEPROM of " +
                           std::to_string(range.eeSize) + " bytes");
  }
  SayCut(session, range, *from, *to);
  const TJobResult result =
      session.RunJob([&](CZEKchan& c) { return (c.*verb.post)(range.start, range.length, file); });
  return session.Report(result, CSessionPresenter::SuccessText(verb.job));
}

}  // namespace

TExitCode RunEeRead(CCoreContext& core, int argc, char** argv) { return RunEeTransfer(kEeRead, core, argc, argv); }
TExitCode RunEeWrite(CCoreContext& core, int argc, char** argv) { return RunEeTransfer(kEeWrite, core, argc, argv); }
