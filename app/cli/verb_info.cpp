// rizavazi-cli info: connects, reads the unit's head and shows what the
// window's information panel shows, or the same facts as one JSON object.

#include <cstdio>
#include <string>

#include "cli/cli_session.h"
#include "device/command_set.h"
#include "device/connect_status.h"
#include "device/head_texts.h"
#include "device/hw_table.h"
#include "archive/start_mode.h"

namespace {

// The panel's texts say "---CORRECT---" and "Ignition connected" for a unit
// whose upload was broken off; only the booting line hints at it.
const char kUnfinishedUploadText[] =
    "The firmware is incomplete: an upload did not finish, the unit stays in its bootloader. Upload again.";

const char* FamilyName(int family) {
  switch (family) {
    case FAMILY_DSPIC: return "dsPIC";
    case FAMILY_SH2: return "SH-2";
    case FAMILY_SAMC: return "SAMC";
    default: return "AVR";
  }
}

std::string Hex(int value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x", digits, value);
  return text;
}

std::string FuseHex(const TDeviceHead& h) {
  std::string text;
  const int count = h.family == FAMILY_AVR ? 4 : h.family == FAMILY_SH2 ? 1 : h.family == FAMILY_SAMC ? 9 : 16;
  for (int i = 0; i < count; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%s%02x", i ? " " : "", h.fuseBytes[i]);
    text += b;
  }
  return text;
}

void PrintText(const TDeviceHead& h, const THeadTexts& t, const TConnectStatus& status) {
  std::printf("Hardware informations\n");
  std::printf("  Processor:           %s\n", t.processor.c_str());
  std::printf("  Customer version:    %s\n", t.customer.c_str());
  std::printf("  HW key:              %s\n", t.hwKey.c_str());
  std::printf("  Bootloader length:   %s\n", t.blLength.c_str());
  std::printf("  Bootloader version:  %s\n", t.blVersion.c_str());
  std::printf("  Tunnel:              %s\n", h.tunnel                             ? "connected via tunnel"
                                            : (h.commandSetLevel & LEVEL_TUNNEL) ? "the unit offers one"
                                                                                   : "no");
  std::printf("Firmware informations\n");
  std::printf("  %s\n", t.firmwareState.c_str());
  if (t.firmwareShown) {
    std::printf("  Booting:             %s\n", t.booting.c_str());
    std::printf("  Serial number:       %s\n", t.serialNumber.c_str());
    std::printf("  Last programming:    %s\n", t.lastProgramming.c_str());
    std::printf("  Version of HEX:      %s\n", t.versionMark.c_str());
    std::printf("  Note:                %s\n", t.note.c_str());
  }
  std::printf("%s\n", status.text.c_str());
  if (UploadUnfinished(h)) std::printf("%s\n", kUnfinishedUploadText);
}

void PrintJson(const TDeviceHead& h, const THeadTexts& t, const TConnectStatus& status) {
  const bool correct = h.firmwareState == FIRMWARE_CORRECT;
  std::printf("{\"result\":0,\"family\":%s,\"procCode\":%s,\"procSubtype\":%s,\"processor\":%s,\"pageSize\":%i,",
              JsonString(FamilyName(h.family)).c_str(), JsonString(Hex(h.procCode, 2)).c_str(),
              JsonString(Hex(h.procSubtype, 2)).c_str(), JsonString(h.procName).c_str(), h.pageSize);
  std::printf("\"processorText\":%s,\"fuses\":%s,\"locked\":%s,\"fuseErrors\":%i,",
              JsonString(t.processor).c_str(), JsonString(FuseHex(h)).c_str(), h.locked ? "true" : "false",
              h.fuseErrors);
  std::printf("\"customer\":%i,\"customerText\":%s,\"hwKey\":%s,\"hwName\":%s,\"hwKeyText\":%s,", h.customer,
              JsonString(t.customer).c_str(), JsonString(Hex(h.hwKey, 4)).c_str(), JsonString(h.hwName).c_str(),
              JsonString(t.hwKey).c_str());
  std::printf("\"bootloaderBytes\":%i,\"bootloaderLengthText\":%s,\"blVersion\":%s,\"commandSet\":%s,",
              256 * h.bootPages, JsonString(t.blLength).c_str(), JsonString(Hex(h.blVersion, 2)).c_str(),
              JsonString(CommandSetName(h.commandSetLevel, h.family)).c_str());
  std::printf("\"commandSetLevel\":%i,\"tunnel\":%s,\"firmwareState\":%i,\"firmwareStateText\":%s,",
              h.commandSetLevel, h.tunnel ? "true" : "false", h.firmwareState, JsonString(t.firmwareState).c_str());
  std::printf("\"booting\":%s,\"serialNumber\":%s,\"lastProgramming\":%s,\"versionMark\":%s,\"note\":%s,",
              JsonString(correct ? t.booting : "").c_str(), JsonString(correct ? t.serialNumber : "").c_str(),
              JsonString(correct ? t.lastProgramming : "").c_str(), JsonString(correct ? t.versionMark : "").c_str(),
              JsonString(correct ? t.note : "").c_str());
  std::printf("\"runMark\":%i,\"lastProgTime\":%u,\"uploadUnfinished\":%s,\"status\":%s}\n", UnitRunMark(h),
              UnitLastProgTime(h), UploadUnfinished(h) ? "true" : "false", JsonString(status.text).c_str());
}

const char kUsage[] = "rizavazi-cli info --port P [--timeout S] [--tunnel] [--log] [--json]";

}  // namespace

TExitCode RunInfo(int argc, char** argv) {
  TCliArgs args;
  TSessionOptions options;
  if (const TExitCode r = ParseSessionArgs(argc, argv, "info", kUsage, {}, {"tunnel"}, args, options);
      r != TExitCode::Done)
    return r;
  if (!args.positional.empty()) return SessionUsage("info", kUsage, "no arguments besides the options", options.json);

  CCliSession session(options, "info");
  session.QuietSteps();
  if (const TExitCode r = session.Connect(); r != TExitCode::Done) return r;
  CZEKchan& chan = session.Chan();
  if (args.Has("tunnel")) {
    // The test job enters the tunnel and reads the head of the unit behind it.
    int result = 0;
    const int r = session.RunJob([&](CZEKchan& c) {
      c.PostTest(0, result);
      return 0;
    });
    if (r != 0) return session.Report(r, nullptr);
  }
  const THeadTexts texts = FormatHead(chan.head);
  const TConnectStatus status = ConnectStatus(chan.head, GetStartMode());
  if (options.json)
    PrintJson(chan.head, texts, status);
  else
    PrintText(chan.head, texts, status);
  std::fflush(stdout);
  return session.Close() == 0 ? TExitCode::Done : TExitCode::Failed;
}
