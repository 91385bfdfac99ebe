// rizavazi-cli doctor: what stands between this user and a working bench, each
// finding with the line that fixes it.

#include <cstdio>
#include <string>

#include "archive/core_context.h"
#include "cli/cli_args.h"
#include "cli/cli_session.h"
#include "cli/shortcuts_portal_probe.h"
#include "host/doctor.h"

namespace {

constexpr const char* kUsage = "usage: rizavazi-cli doctor [--port P] [--json]\n";

// Blocking findings print as BLOCKING and others by their level name; a fix goes on a second line,
// indented past the 9-column level.
void PrintText(const std::vector<TFinding>& findings) {
  for (const TFinding& finding : findings) {
    const char* level = FindingLevelName(finding.level);
    std::printf("%-9s %s\n", finding.level == TFindingLevel::Blocking ? "BLOCKING" : level, finding.text.c_str());
    if (!finding.fix.empty()) std::printf("%-9s fix: %s\n", "", finding.fix.c_str());
  }
  int blocking = 0;
  // Each comparison adds 0 or 1; one blocking finding prints "1 finding blocks", two print "2
  // findings block".
  for (const TFinding& finding : findings) blocking += finding.level == TFindingLevel::Blocking;
  if (blocking == 0)
    std::printf("nothing blocks the use of rizavazi\n");
  else
    std::printf("%i finding%s block%s the use of rizavazi\n", blocking, blocking == 1 ? "" : "s",
                blocking == 1 ? "s" : "");
}

void PrintJson(const std::vector<TFinding>& findings) {
  // The top-level blocking flag comes from BlocksUse, the same test that picks the exit code;
  // every string value goes through JsonString.
  std::printf("{\"blocking\":%s,\"findings\":[", BlocksUse(findings) ? "true" : "false");
  for (size_t i = 0; i < findings.size(); ++i) {
    const TFinding& f = findings[i];
    // A comma goes before every object except the first.
    std::printf("%s{\"check\":%s,\"level\":%s,\"subject\":%s,\"text\":%s,\"fix\":%s}", i ? "," : "",
                JsonString(f.check).c_str(), JsonString(FindingLevelName(f.level)).c_str(),
                JsonString(f.subject).c_str(), JsonString(f.text).c_str(), JsonString(f.fix).c_str());
  }
  std::printf("]}\n");
}

}  // namespace

TExitCode RunDoctor(CCoreContext& /*core*/, int argc, char** argv) {
  const TCliArgs args = ParseCliArgs(argc, argv, {"port"}, {"json"});
  if (!args.error.empty() || !args.positional.empty()) {
    if (!args.error.empty()) std::fprintf(stderr, "rizavazi-cli doctor: %s\n", args.error.c_str());
    std::fputs(kUsage, stderr);
    return TExitCode::Usage;
  }
  TDoctorContext context;
  std::string error;
  // Without --port an empty port is passed; a context that can't be built is a usage error,
  // printed with the usage text.
  if (!ThisMachineDoctorContext(args.Value("port").value_or(""), context, error)) {
    std::fprintf(stderr, "rizavazi-cli doctor: %s\n%s", error.c_str(), kUsage);
    return TExitCode::Usage;
  }
  // The portal probe is handed over as a function rather than called here.
  context.shortcutsPortal = AskShortcutsPortal;
  const std::vector<TFinding> findings = RunDoctor(context);
  if (args.Has("json"))
    PrintJson(findings);
  else
    PrintText(findings);
  // Exits Failed when any finding blocks, in text and JSON output alike.
  return BlocksUse(findings) ? TExitCode::Failed : TExitCode::Done;
}
