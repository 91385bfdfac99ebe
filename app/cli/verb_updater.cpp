// rizavazi-cli updater: builds a special updater from a firmware file, with
// this very program as the executable.

#include <cstdio>

#include "archive/core_context.h"
#include "archive/operator_message.h"
#include "archive/program_archive.h"
#include "archive/updater_builder.h"
#include "cli/cli_args.h"
#include "cli/cli_exit.h"

namespace {

// Sends the builder's messages to the terminal: message boxes go to stderr as "caption: text", and
// red info lines go to stderr while the rest go to stdout. Clearing does nothing.
class CPrintedReport : public IUpdaterReport {
 public:
  void ShowMessageBox(const char* text, const char* caption, int /*icon*/) override {
    std::fprintf(stderr, "%s: %s\n", caption, text);
  }
  void ClearInfo(int /*level*/) override {}
  void SetInfo(const char* text, uint32_t colour, int /*hold*/, int /*priority*/) override {
    std::fprintf(colour == INFO_COLOUR_RED ? stderr : stdout, "%s\n", text);
  }
  void ShowAcceptanceList(const char* list) override { std::printf("accepted for: %s\n", list); }
};

}  // namespace

TExitCode RunUpdater(CCoreContext& core, int argc, char** argv) {
  const TCliArgs args = ParseCliArgs(argc, argv, {}, {});
  if (!args.error.empty() || args.positional.size() != 1) {
    if (!args.error.empty()) std::fprintf(stderr, "rizavazi-cli updater: %s\n", args.error.c_str());
    std::fprintf(stderr, "usage: rizavazi-cli updater FILE\n");
    return TExitCode::Usage;
  }
  TUpdaterInputs inputs;
  // The updater is built from the running program itself, with the firmware file appended.
  inputs.executablePath = OwnExecutablePath();
  inputs.hexPath = args.positional[0];
  inputs.buildMark = core.start.buildMark;
  // An all-zero head is passed to CreateUpdater, since no unit is connected here.
  TDeviceHead head{};
  CPrintedReport report;
  int result = CreateUpdater(inputs, head, report);
  // A result of 0 means success; the written file's path is derived from the HEX path.
  if (result == 0) std::printf("written %s\n", UpdaterOutputPath(inputs.hexPath).c_str());
  return result == 0 ? TExitCode::Done : TExitCode::Failed;
}
