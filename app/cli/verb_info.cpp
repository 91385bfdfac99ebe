// rizavazi-cli info: connects, reads the unit's head and shows what the
// window's information panel shows, or the same facts as one JSON object.

#include <cstdio>
#include <cstring>
#include <string>

#include "archive/core_context.h"
#include "cli/cli_session.h"
#include "cli/port_fanout.h"
#include "device/command_set.h"
#include "device/family/family_traits.h"
#include "device/head_texts.h"
#include "device/hw_table.h"
#include "archive/run_start.h"
#include "presenter/session_presenter.h"

namespace {

// The panel's texts say "---CORRECT---" and "Ignition connected" for a unit
// whose upload was broken off; only the booting line hints at it.
const char kUnfinishedUploadText[] =
    "The firmware is incomplete: an upload did not finish, the unit stays in its bootloader. Upload again.";

// The value is zero-padded to digits. For example, Hex(0x1E, 2) gives "0x1e" and Hex(0x12, 4)
// gives "0x0012".
std::string Hex(int value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x", digits, value);
  return text;
}

// Only as many fuse bytes as the family's traits say are shown, separated by spaces. For example,
// three bytes give "e2 d9 ff".
std::string FuseHex(const TDeviceHead& h) {
  std::string text;
  const int count = TraitsOf(h.family).fuseBytesShown;
  for (int i = 0; i < count; ++i) {
    char b[4];
    // Four bytes hold the separating space, two hex digits and the terminator.
    std::snprintf(b, sizeof b, "%s%02x", i ? " " : "", h.fuseBytes[i]);
    text += b;
  }
  return text;
}

void PrintText(IUnitConsole& console, const TDeviceHead& h, const THeadTexts& t, const TConnectStatus& status,
               bool bootloaderFailed) {
  const auto line = [&console](const std::string& label, const std::string& value) {
    // Labels are padded to 21 columns so the values line up. A label of 21 characters or more gets
    // no padding at all.
    console.Say(false, "  " + label + std::string(label.size() < 21 ? 21 - label.size() : 0, ' ') + value);
  };
  console.Say(false, "Hardware informations");
  line("Processor:", t.processor);
  line("Customer version:", t.customer);
  line("HW key:", t.hwKey);
  line("Bootloader length:", t.blLength);
  line("Bootloader version:", t.blVersion);
  // There are three answers: the link already goes through a tunnel, the LEVEL_TUNNEL bit of the
  // command set says the unit offers one, or no.
  line("Tunnel:", h.tunnel                             ? "connected via tunnel"
                  : (h.commandSetLevel & LEVEL_TUNNEL) ? "the unit offers one"
                                                         : "no");
  console.Say(false, "Firmware informations");
  console.Say(false, "  " + t.firmwareState);
  // The firmware lines appear only when FormatHead marked the firmware as shown.
  if (t.firmwareShown) {
    line("Booting:", t.booting);
    line("Serial number:", t.serialNumber);
    line("Last programming:", t.lastProgramming);
    line("Version of HEX:", t.versionMark);
    line("Note:", TerminalText(t.note));
  }
  // After a failed bootloader the status is left out here, because RunInfo writes it to stderr
  // after the head.
  if (!bootloaderFailed) console.Say(false, status.text);
  if (UploadUnfinished(h)) console.Say(false, kUnfinishedUploadText);
}

// printf into a string, for the members of the JSON object.
template <typename... TArgs>
std::string Format(const char* format, TArgs... args) {
  // The first snprintf with a null buffer only measures the length. The second writes into a
  // string of that size, and size() + 1 lets it put its terminator on the string's own final null.
  std::string text(static_cast<size_t>(std::snprintf(nullptr, 0, format, args...)), '\0');
  std::snprintf(text.data(), text.size() + 1, format, args...);
  return text;
}

void PrintJson(IUnitConsole& console, const TDeviceHead& h, const THeadTexts& t, const TConnectStatus& status,
               bool bootloaderFailed) {
  // The firmware members below are blanked unless the state is FIRMWARE_CORRECT. This differs from
  // PrintText, which follows firmwareShown.
  const bool correct = h.firmwareState == FIRMWARE_CORRECT;
  std::string m;
  // result is 0 with an empty message when the head read succeeded. Otherwise it is the number of
  // kHeadReadFailed, with the status text as the message.
  m += Format("\"result\":%i,\"message\":%s,", bootloaderFailed ? ResultNumber(TJobResult::kHeadReadFailed) : 0,
              JsonString(bootloaderFailed ? status.text : "").c_str());
  m += Format("\"family\":%s,\"procCode\":%s,\"procSubtype\":%s,\"processor\":%s,\"pageSize\":%i,",
              JsonString(TraitsOf(h.family).name).c_str(), JsonString(Hex(h.procCode, 2)).c_str(),
              JsonString(Hex(h.procSubtype, 2)).c_str(), JsonString(h.procName).c_str(), h.pageSize);
  m += Format("\"processorText\":%s,\"fuses\":%s,\"locked\":%s,\"fuseErrors\":%i,",
              JsonString(t.processor).c_str(), JsonString(FuseHex(h)).c_str(), h.locked ? "true" : "false",
              h.fuseErrors);
  m += Format("\"customer\":%i,\"customerText\":%s,\"hwKey\":%s,\"hwName\":%s,\"hwKeyText\":%s,", h.customer,
              JsonString(t.customer).c_str(), JsonString(Hex(h.hwKey, 4)).c_str(), JsonString(h.hwName).c_str(),
              JsonString(t.hwKey).c_str());
  // bootloaderBytes counts 256 bytes per boot page. For example, 8 pages give 2048.
  m += Format("\"bootloaderBytes\":%i,\"bootloaderLengthText\":%s,\"blVersion\":%s,\"commandSet\":%s,",
              256 * h.bootPages, JsonString(t.blLength).c_str(), JsonString(Hex(h.blVersion, 2)).c_str(),
              JsonString(CommandSetName(h.commandSetLevel, h.family)).c_str());
  m += Format("\"commandSetLevel\":%i,\"tunnel\":%s,\"firmwareState\":%i,\"firmwareStateText\":%s,",
              h.commandSetLevel, h.tunnel ? "true" : "false", h.firmwareState, JsonString(t.firmwareState).c_str());
  m += Format("\"booting\":%s,\"serialNumber\":%s,\"lastProgramming\":%s,\"versionMark\":%s,\"note\":%s,",
              JsonString(correct ? t.booting : "").c_str(), JsonString(correct ? t.serialNumber : "").c_str(),
              JsonString(correct ? t.lastProgramming : "").c_str(), JsonString(correct ? t.versionMark : "").c_str(),
              JsonString(correct ? t.note : "").c_str());
  m += Format("\"runMark\":%i,\"lastProgTime\":%u,\"uploadUnfinished\":%s,\"status\":%s", UnitRunMark(h),
              UnitLastProgTime(h), UploadUnfinished(h) ? "true" : "false",
              JsonString(status.text).c_str());
  // The members are built as one string and handed to the console's Event.
  console.Event(m);
}

const char kUsage[] = "rizavazi-cli info --port P [--port P2 ...] [--timeout S] [--tunnel] [--log] [--json]";

}  // namespace

TExitCode RunInfo(CCoreContext& core, int argc, char** argv) {
  TCliArgs args;
  TSessionOptions options;
  UseContext(options, core);
  // --tunnel is the only extra flag; the other options are the session's own.
  if (const TExitCode r = ParseSessionArgs(argc, argv, "info", kUsage, {}, {"tunnel"}, args, options);
      r != TExitCode::Done)
    return r;
  if (!args.positional.empty()) return SessionUsage("info", kUsage, "no arguments besides the options", options.json);

  const bool tunnel = args.Has("tunnel");
  // The lambda below is the work RunUnitVerb runs with the parsed session options.
  return RunUnitVerb(options, "info", [&](CCliSession& session) {
    session.QuietSteps();
    if (const TExitCode r = session.OpenLink(); r != TExitCode::Done) return r;
    CZEKchan& chan = session.Chan();
    // The head result and the channel's message are kept here because the presenter is asked twice
    // with the same pair.
    const TJobResult head = session.ReadHead();
    const std::string headMessage = chan.ResultMessage();
    const CSessionPresenter presenter(core.start.mode);
    // A bootloader that fails its verify still leaves a head read whole: it is shown with the failure.
    if (!presenter.AfterHeadRead(head, headMessage, chan.HeadSnapshot()).headWhole)
      return session.Report(head, nullptr);
    const bool bootloaderFailed = head != TJobResult::kDone;
    // The tunnel is tried only when asked for and only after a good head read. The job's lambda
    // itself always answers done, so r carries RunJob's result.
    if (tunnel && !bootloaderFailed) {
      // The test job enters the tunnel and reads the head of the unit behind it.
      TJobResult entered = TJobResult::kDone;
      const TJobResult r = session.RunJob([&](CZEKchan& c) {
        c.PostEnterTunnel(entered);
        return TPostResult::kDone;
      });
      if (r != TJobResult::kDone) return session.Report(r, nullptr);
    }
    // The snapshot is taken after the tunnel job, so with --tunnel it is the head read behind the
    // tunnel.
    const TDeviceHead unitHead = chan.HeadSnapshot();
    const THeadTexts texts = FormatHead(unitHead);
    // The presenter is asked again, this time with the final head, to get the status that is
    // printed.
    const TConnectStatus status = presenter.AfterHeadRead(head, headMessage, unitHead).status;
    session.SetLastWord(status.text);
    if (session.Json())
      PrintJson(session.Console(), unitHead, texts, status, bootloaderFailed);
    else
      PrintText(session.Console(), unitHead, texts, status, bootloaderFailed);
    // On stderr like every failure, after the head it belongs to.
    if (bootloaderFailed && !session.Json()) session.Console().Say(true, status.text);
    const bool closed = session.Close() == 0;
    // A unit whose head was shown despite a failed bootloader still exits Failed, as does a failed
    // Close.
    return closed && !bootloaderFailed ? TExitCode::Done : TExitCode::Failed;
  });
}
