// zeksim: a simulated ignition unit with its bootloader, served on a
// pseudo-terminal that the tool opens as COMn.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/com_ports.h"
#include "pty_unit.h"
#include "rizavazi_version.h"
#include "sim_hex.h"
#include "unit_codec.h"
#include "unit_engine.h"
#include "unit_state_file.h"

namespace {

// Both flags are passed to pty.Serve; the handlers below do nothing but store true in them.
std::atomic<bool> gStop{false};
std::atomic<bool> gPowerCycle{false};

void OnStop(int) { gStop = true; }
void OnPowerCycle(int) { gPowerCycle = true; }

// The --help text names the defaults that main sets up, so a changed default belongs in both
// places.
const char kHelp[] =
    "usage: zeksim --preset NAME [--com N] [options]\n"
    "\n"
    "Simulates one ignition unit with its bootloader on a pseudo-terminal and links\n"
    "<config>/ports/comN to it, so that the tool reaches it as COMn (default N: the\n"
    "first free number from 200). Prints the port it serves and runs until stopped\n"
    "(Ctrl-C, SIGTERM). The unit is switched on (and announces itself) when the tool\n"
    "opens the port, and again whenever the port is opened after staying closed.\n"
    "\n"
    "unit:\n"
    "  --preset NAME          the unit (see --list-presets)\n"
    "  --empty                no firmware; HW table and note all 0xFF\n"
    "  --unlocked             code protection off (AVR lock bits, dsPIC GCP, SAM C21\n"
    "                         security bit), as before production: the tool then\n"
    "                         refuses to upload (\"Ignition NOT Locked\"). Without it\n"
    "                         a unit is locked, as it leaves production, and ready\n"
    "                         to program\n"
    "  --firmware FILE.hex    load an Intel HEX file into the unit's flash\n"
    "  --state FILE           load flash, data space, EEPROMs and fuses from FILE when it\n"
    "                         exists, and save them there on exit\n"
    "  --dump-hex FILE        write the flash as Intel HEX on exit\n"
    "  --set FIELD=VALUE      set a head field (repeatable): key, customer, blversion,\n"
    "                         bootpages, proc, subtype, deviceid, runmark, flag,\n"
    "                         mark=HHHHHHHH (4 bytes), time=SECONDS, serial=16 hex digits,\n"
    "                         note=TEXT, lock, fuse=INDEX:VALUE, table=INDEX:VALUE\n"
    "  --already-running BAUD the unit runs already (no announce) at 57600 or 115200\n"
    "  --announce-delay MS    start-up time from power-on to the announce (default 100)\n"
    "  --announce-every MS    announce again every MS ms after a start until the check\n"
    "                         byte 0xBF is heard (default: one announce)\n"
    "  --app-start MS         with a run mark, start the firmware (go silent) when nothing\n"
    "                         reaches the bootloader MS ms after its announce\n"
    "  --guard-boot           refuse (NACK) any erase or write into the bootloader area,\n"
    "                         so the job that sends one fails; the count is printed at exit\n"
    "  --max-rate BAUD        the highest rate the bootloader follows (a rate of its speed\n"
    "                         table); SET_SPEED above it is refused (default: every rate)\n"
    "realism (off by default):\n"
    "  --pacing               bytes take 10 bit times at the current rate\n"
    "  --page-times           flash pages and EEPROM writes take their time\n"
    "  --realistic            both of the above\n"
    "faults (off by default; every random choice follows --seed):\n"
    "  --seed N               seed of the fault generator (default 1)\n"
    "  --drop P, --corrupt P, --duplicate P   per-byte probabilities (0..1)\n"
    "  --miss-every N         every Nth request frame is not heard\n"
    "  --silent-after MS      from MS ms after the first power-on the unit is silent\n"
    "  --silent-after-pages N silent once N flash pages have been written\n"
    "  --weak-cell ADDR       that flash byte fails to program the first time\n"
    "power:\n"
    "  --power-cycle-after S  switch the unit off and on S seconds after start\n"
    "  --nack-as-ack CMD:N    the unit refuses its Nth request frame of command CMD and\n"
    "                         the line turns the NACK into the ACK the tool expects\n"
    "  --unseen-change SIDE:CMD:N:BYTE  data byte BYTE of the Nth frame of command CMD\n"
    "                         that the unit hears (SIDE request) or sends (answer) is\n"
    "                         changed while its checksum holds\n"
    "  --swap-at CMD:N        another unit answers from the Nth request frame of CMD on,\n"
    "  --swap-set FIELD=VALUE with these --set fields (repeatable), without a restart;\n"
    "                         --swap-at power: from the next power cycle (SIGUSR1) on\n"
    "  --restart-at CMD:N     the unit restarts on hearing its Nth request frame of\n"
    "                         command code CMD (0..15, or any), instead of acting on it\n"
    "                         (SIGUSR1 does the same at any time)\n"
    "other:\n"
    "  --list-presets         list the units on offer\n"
    "  --help                 this text\n"
    "  --version              the program's version\n"
    "Numbers take decimal or 0x-prefixed hexadecimal values.\n";

// Parses the whole string as an integer with base 0, so 0x-prefixed text is hexadecimal and a
// leading 0 makes it octal. Returns false on empty text, trailing characters, or a value out of
// range (errno set by strtoll).
bool Number(const std::string& text, long long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtoll(text.c_str(), &end, 0);
  return errno == 0 && end && *end == 0;
}

// Reads exactly n bytes from 2n hex digits, parsing each pair as 0x plus the pair. For example, n
// 4 and 0A0B0C0D give 0x0A, 0x0B, 0x0C, 0x0D; 7 or 9 digits, or any non-hex pair, give false.
bool HexBytes(const std::string& text, uint8_t* out, size_t n) {
  if (text.size() != 2 * n) return false;
  for (size_t i = 0; i < n; ++i) {
    long long v = 0;
    if (!Number("0x" + text.substr(2 * i, 2), v)) return false;
    out[i] = static_cast<uint8_t>(v);
  }
  return true;
}

// Splits at the first colon and parses both sides with Number: 3:0x80 gives index 3 and value
// 0x80. No colon, or a bad side, gives false.
bool IndexValue(const std::string& text, long long& index, long long& value) {
  const size_t colon = text.find(':');
  return colon != std::string::npos && Number(text.substr(0, colon), index) && Number(text.substr(colon + 1), value);
}

// Applies one --set FIELD=VALUE; false when the field or value is not understood.
bool ApplySetting(TUnitImage& image, const std::string& setting) {
  const size_t eq = setting.find('=');
  if (eq == std::string::npos) return false;
  const std::string field = setting.substr(0, eq), text = setting.substr(eq + 1);
  long long v = 0, index = 0;
  TUnitIdentity& id = image.id;
  // The note is taken as raw text, cut at 128 bytes and padded with zeros.
  if (field == "note") {
    uint8_t note[kNoteSize] = {};
    std::memcpy(note, text.data(), std::min<size_t>(text.size(), kNoteSize));
    image.WriteNote(note);
    return true;
  }
  if (field == "mark" || field == "serial") {
    uint8_t bytes[8];
    // mark fills table bytes 30-33 from 8 hex digits; serial fills bytes 38-45 from 16.
    const int n = field == "mark" ? 4 : 8;
    if (!HexBytes(text, bytes, n)) return false;
    image.SetTableBytes(field == "mark" ? 30 : 38, bytes, n);
    return true;
  }
  if (field == "fuse" || field == "table") {
    if (!IndexValue(text, index, v)) return false;
    // An index outside 0..15 for fuses, or 0..47 for the table, falls through to false. A fuse
    // past the current count raises fuseCount to index+1: fuse=5:0 on a unit with 4 fuses gives 6,
    // and byte 4 keeps its value.
    if (field == "fuse" && index >= 0 && index < 16) {
      // Values are cut to their low byte, so 0x1FF stores 0xFF.
      image.fuses[index] = static_cast<uint8_t>(v);
      image.fuseCount = std::max<int>(image.fuseCount, static_cast<int>(index) + 1);
      return true;
    }
    if (field == "table" && index >= 0 && index < kTableSize) {
      image.SetTableByte(static_cast<int>(index), static_cast<uint8_t>(v));
      return true;
    }
    return false;
  }
  // Every remaining field takes one number, cut to the width of the field it lands in.
  if (!Number(text, v)) return false;
  // key, customer, blversion, bootpages, proc, subtype and deviceid change only the identity.
  // runmark, flag and time go through the HW table, and lock writes fuse byte 1 without raising
  // fuseCount.
  if (field == "key") id.hwKey = static_cast<uint16_t>(v);
  else if (field == "customer") id.customer = static_cast<uint8_t>(v);
  else if (field == "blversion") id.blVersion = static_cast<uint8_t>(v);
  else if (field == "bootpages") id.bootPages = static_cast<uint8_t>(v);
  else if (field == "proc") id.procCode = static_cast<uint8_t>(v);
  else if (field == "subtype") id.procSubtype = static_cast<uint8_t>(v);
  else if (field == "deviceid") id.deviceId = static_cast<uint16_t>(v);
  else if (field == "runmark") image.SetTableByte(47, static_cast<uint8_t>(v));
  else if (field == "flag") image.SetTableByte(46, static_cast<uint8_t>(v));
  else if (field == "time") image.SetLastProgTime(static_cast<uint32_t>(v));
  else if (field == "lock") image.fuses[1] = static_cast<uint8_t>(v);
  else return false;
  // Refreshes the AVR boot head from the identity after any numeric field; other families do
  // nothing here. The layout computed when the image was built stays as it was.
  image.WriteBootHead();
  return true;
}

// "CMD:N": the Nth request frame of command code CMD (0..15, or any).
bool ParseFrameAt(const std::string& text, int& code, int& nth) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  char* end = nullptr;
  // N is read as decimal from after the colon and must be at least 1. CMD uses base 0 or the word
  // any, which leaves code -1. Examples: any:3 gives -1 and 3, 0x0A:2 gives 10 and 2, and 16:1 or
  // 3:0 are refused.
  const long n = std::strtol(text.c_str() + colon + 1, &end, 10);
  const std::string cmd = text.substr(0, colon);
  long c = -1;
  char* cmdEnd = nullptr;
  if (cmd != "any") c = std::strtol(cmd.c_str(), &cmdEnd, 0);
  // cmdEnd is read only when CMD was parsed, because the any case leaves it null.
  if (n < 1 || !end || *end || (cmd != "any" && (cmd.empty() || *cmdEnd || c < 0 || c > 15))) return false;
  code = static_cast<int>(c);
  nth = static_cast<int>(n);
  return true;
}

// Any option or setup error goes to stderr and ends main with exit code 2; failures while saving
// at exit give 1 instead.
int Fail(const std::string& text) {
  std::fprintf(stderr, "zeksim: %s\n", text.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  TUnitConfig config;
  // The tool's port layer may flush its input right after opening; a unit
  // switched on by the open announces a little later, as a hand on the
  // ignition switch would.
  config.announceDelayMs = 100;
  std::string preset, statePath, dumpPath, firmwarePath;
  std::vector<std::string> settings;
  std::vector<std::string> swapSettings;
  // 0 leaves the choice of port to LinkComPort; the help text gives that as the first free number
  // from 200.
  long long com = 0;
  double powerCycleAfter = 0;
  bool unlocked = false;
  // A repeated value option keeps its last value, while --set and --swap-set collect every
  // occurrence in order.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument and moves i past it; returns false when the option is the last
    // argument.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    auto number = [&](long long& out) {
      std::string text;
      return value(text) && Number(text, out);
    };
    // Parses the whole argument as a floating-point number, for probabilities and seconds.
    auto real = [&](double& out) {
      std::string text;
      if (!value(text)) return false;
      char* end = nullptr;
      out = std::strtod(text.c_str(), &end);
      return end && *end == 0;
    };
    long long n = 0;
    std::string text;
    // --help, --version and --list-presets print and exit at once, so the options after them are
    // not read.
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("zeksim %s\n", RIZAVAZI_VERSION);
      return 0;
    } else if (a == "--list-presets") {
      for (const TUnitPreset& p : UnitPresets()) std::printf("  %-10s %s\n", p.name, p.summary);
      return 0;
    } else if (a == "--preset") {
      if (!value(preset)) return Fail("--preset needs a name");
    } else if (a == "--com") {
      // The tool's own reading of a COM number: the same range, nothing wrapped.
      if (!value(text) || (com = ParseComNumber(text.c_str())) < 1)
        return Fail("--com needs a COM number 1.." + std::to_string(kComPortMax));
    } else if (a == "--state") {
      if (!value(statePath)) return Fail("--state needs a file");
    } else if (a == "--dump-hex") {
      if (!value(dumpPath)) return Fail("--dump-hex needs a file");
    } else if (a == "--firmware") {
      if (!value(firmwarePath)) return Fail("--firmware needs a file");
    } else if (a == "--set") {
      if (!value(text)) return Fail("--set needs FIELD=VALUE");
      settings.push_back(text);
    } else if (a == "--empty") {
      config.empty = true;
    } else if (a == "--unlocked") {
      unlocked = true;
    } else if (a == "--already-running") {
      // Only these two rates are accepted; any other value, or a missing one, fails.
      if (!number(n) || (n != 57600 && n != 115200)) return Fail("--already-running takes 57600 or 115200");
      config.alreadyRunning = true;
      config.runningBaud = static_cast<int>(n);
    } else if (a == "--max-rate") {
      bool known = false;
      // A rate counts only when it equals the baud of one of the listed speed codes. With no
      // number, or a bad one, known stays false and the option fails.
      if (number(n))
        for (int code : {0, 1, 2, 3, 4, 34, 69}) known = known || UnitBaudOfSpeedCode(code) == n;
      if (!known) return Fail("--max-rate takes a rate of the speed table: 57600, 115200, 250000, 345500, 500000, 691000 or 1000000");
      config.maxBaud = static_cast<int>(n);
    } else if (a == "--announce-delay") {
      if (!number(n) || n < 0) return Fail("--announce-delay needs milliseconds");
      config.announceDelayMs = static_cast<int>(n);
    } else if (a == "--announce-every") {
      if (!number(n) || n < 1) return Fail("--announce-every needs milliseconds (1 or more)");
      config.announceEveryMs = static_cast<int>(n);
    } else if (a == "--app-start") {
      if (!number(n) || n < 0) return Fail("--app-start needs milliseconds");
      config.appStartMs = static_cast<int>(n);
    } else if (a == "--guard-boot") {
      config.guardBoot = true;
    } else if (a == "--pacing") {
      config.pacing = true;
    } else if (a == "--page-times") {
      config.pageTimes = true;
    } else if (a == "--realistic") {
      config.pacing = config.pageTimes = true;
    } else if (a == "--seed") {
      if (!number(n)) return Fail("--seed needs a number");
      config.faults.seed = static_cast<uint64_t>(n);
    } else if (a == "--drop" || a == "--corrupt" || a == "--duplicate") {
      double p = 0;
      // Both 0 and 1 are allowed. The conditional expression below yields the named option's field
      // itself, which is then assigned p.
      if (!real(p) || p < 0 || p > 1) return Fail(a + " needs a probability 0..1");
      (a == "--drop" ? config.faults.dropRate : a == "--corrupt" ? config.faults.corruptRate
                                                                  : config.faults.duplicateRate) = p;
    } else if (a == "--miss-every") {
      // 0 is accepted and keeps this fault off, as in TFaultPlan.
      if (!number(n) || n < 0) return Fail("--miss-every needs a count");
      config.faults.missEvery = static_cast<int>(n);
    } else if (a == "--silent-after") {
      if (!number(n) || n < 0) return Fail("--silent-after needs milliseconds");
      // 0 makes the unit silent from the first power-on; without the option the field stays -1,
      // never silent.
      config.faults.silentAfterMs = n;
    } else if (a == "--silent-after-pages") {
      if (!number(n) || n < 0) return Fail("--silent-after-pages needs a count");
      config.faults.silentAfterPages = n;
    } else if (a == "--weak-cell") {
      if (!number(n) || n < 0) return Fail("--weak-cell needs an address");
      config.faults.weakCellAddress = n;
    } else if (a == "--restart-at") {
      // --restart-at, --nack-as-ack and --swap-at share ParseFrameAt, so all three take the same
      // CMD:N forms.
      int code = -1, nth = 0;
      if (!value(text) || !ParseFrameAt(text, code, nth))
        return Fail("--restart-at needs CMD:N (CMD 0..15 or any, N from 1)");
      config.faults.restart.command = code;
      config.faults.restart.nth = nth;
    } else if (a == "--nack-as-ack") {
      int code = -1, nth = 0;
      if (!value(text) || !ParseFrameAt(text, code, nth))
        return Fail("--nack-as-ack needs CMD:N (CMD 0..15 or any, N from 1)");
      config.faults.nackAsAck.command = code;
      config.faults.nackAsAck.nth = nth;
    } else if (a == "--unseen-change") {
      // SIDE:CMD:N:BYTE, SIDE request or answer.
      const size_t first = value(text) ? text.find(':') : std::string::npos;
      // Example: answer:3:2:5 gives side answer, byte 5 from after the last colon, and 3:2 between
      // the first and last colons for ParseFrameAt. With a single colon, first equals last, byte
      // stays -1 and the option fails. With no colon, side is empty and the test fails before the
      // substring is taken.
      const size_t last = first == std::string::npos ? first : text.rfind(':');
      const std::string side = first == std::string::npos ? "" : text.substr(0, first);
      int code = -1, nth = 0;
      char* end = nullptr;
      const long byte = last == std::string::npos || last == first ? -1 : std::strtol(text.c_str() + last + 1, &end, 0);
      if ((side != "request" && side != "answer") || byte < 0 || byte > 255 || !end || *end ||
          !ParseFrameAt(text.substr(first + 1, last - first - 1), code, nth))
        return Fail("--unseen-change needs SIDE:CMD:N:BYTE (SIDE request or answer, BYTE 0..255 of the data)");
      TUnseenChange& u = config.faults.unseen;
      u.side = side == "request" ? TUnseenChange::kRequest : TUnseenChange::kAnswer;
      u.command = code;
      u.nth = nth;
      // flip keeps its default from TUnseenChange.
      u.byte = static_cast<int>(byte);
    } else if (a == "--swap-at") {
      int code = -1, nth = 0;
      // The word power is taken in place of CMD:N; code then stays -1 and nth 0, so only
      // atPowerCycle plans the swap.
      if (!value(text) || (text != "power" && !ParseFrameAt(text, code, nth)))
        return Fail("--swap-at needs CMD:N (CMD 0..15 or any, N from 1) or power");
      config.faults.swap.atPowerCycle = text == "power";
      config.faults.swap.command = code;
      config.faults.swap.nth = nth;
    } else if (a == "--swap-set") {
      if (!value(text)) return Fail("--swap-set needs FIELD=VALUE");
      swapSettings.push_back(text);
    } else if (a == "--power-cycle-after") {
      // Seconds may be fractional; zero or less is refused. Without the option, 0 is what Serve
      // receives.
      if (!real(powerCycleAfter) || powerCycleAfter <= 0) return Fail("--power-cycle-after needs seconds");
    } else {
      return Fail("unknown option " + a + " (see --help)");
    }
  }
  // Checked after all options, so --preset may come anywhere on the line; an empty name finds no
  // preset.
  const TUnitPreset* chosen = FindUnitPreset(preset);
  if (!chosen) return Fail(preset.empty() ? "--preset is required (see --list-presets)" : "no preset " + preset);
  config.preset = *chosen;

  // The image is built in layers, each over the last: preset, protection, saved state, firmware
  // file, then --set fields. A saved state therefore brings its own fuses over the protection just
  // applied, and --set fields override everything before them.
  TUnitImage image = BuildUnitImage(config.preset, config.empty);
  if (!unlocked) ProtectCode(image);
  std::string error;
  // The state file is loaded only when it exists, and saved at exit either way, so the first run
  // starts from the preset.
  if (!statePath.empty() && std::filesystem::exists(statePath) && LoadUnitState(statePath, image, error))
    return Fail(error);
  // A nonzero result from LoadHexIntoFlash is taken as failure, with the reason in error.
  if (!firmwarePath.empty() && LoadHexIntoFlash(firmwarePath, image.flash, error)) return Fail(error);
  for (const std::string& s : settings)
    if (!ApplySetting(image, s)) return Fail("cannot apply --set " + s);
  // A swap needs both a moment (--swap-at) and the other unit's fields (--swap-set); either one
  // alone is refused.
  const bool swapPlanned = config.faults.swap.nth > 0 || config.faults.swap.atPowerCycle;
  if (swapPlanned || !swapSettings.empty()) {
    if (!swapPlanned || swapSettings.empty()) return Fail("--swap-at and --swap-set go together");
    // Each --swap-set field is first tried on a throwaway copy, so a bad one fails at start-up.
    // ApplySetting's result depends only on the text, so become can ignore it later.
    TUnitImage probe = image;
    for (const std::string& s : swapSettings)
      if (!ApplySetting(probe, s)) return Fail("cannot apply --swap-set " + s);
    // The lambda keeps its own copy of the settings and applies them to the unit's image when the
    // swap happens.
    config.faults.swap.become = [swapSettings](TUnitImage& unit) {
      for (const std::string& s : swapSettings) ApplySetting(unit, s);
    };
  }

  // image is moved into the engine, so from here the unit's memories are reached through
  // engine.Image().
  CUnitEngine engine(config, std::move(image));
  // The unit behind a tunnel left production as its relay did.
  if (engine.Inner() && !unlocked) ProtectCode(engine.Inner()->Image());
  CPtyUnit pty(engine);
  if (pty.Open(error)) return Fail(error);
  std::string linkPath;
  // LinkComPort gives 0 on failure, with the reason in error; otherwise it returns the COM number
  // it linked.
  const int port = LinkComPort(static_cast<int>(com), pty.TerminalPath(), linkPath, error);
  if (!port) return Fail(error);

  // The handlers go in only after the port is linked; until then SIGINT and SIGTERM keep their
  // default action.
  std::signal(SIGINT, OnStop);
  std::signal(SIGTERM, OnStop);
  std::signal(SIGUSR1, OnPowerCycle);
  // The first stdout line names the preset, COM number, link and terminal; the flush lets a script
  // reading a pipe see it at once.
  std::printf("zeksim: %s on COM%d (%s -> %s)\n", config.preset.name, port, linkPath.c_str(),
              pty.TerminalPath().c_str());
  std::fflush(stdout);

  // Everything after this call is the exit path.
  pty.Serve(gStop, gPowerCycle, powerCycleAfter);

  // The link is removed first, so it is gone even when saving fails below.
  std::remove(linkPath.c_str());
  if (config.guardBoot)
    std::fprintf(stderr, "zeksim: %d erase or write requests into the bootloader area refused\n",
                 engine.Stats().bootWrites);
  int rc = 0;
  // The state file and the HEX dump are both attempted; a failure in either makes the exit code 1.
  if (!statePath.empty() && SaveUnitState(statePath, engine.Image())) {
    std::fprintf(stderr, "zeksim: cannot save the state to %s\n", statePath.c_str());
    rc = 1;
  }
  if (!dumpPath.empty() && WriteFlashAsHex(dumpPath, engine.Image().flash)) {
    std::fprintf(stderr, "zeksim: cannot write %s\n", dumpPath.c_str());
    rc = 1;
  }
  return rc;
}
