#include "archive/updater_builder.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "archive/file_info.h"
#include "archive/operator_message.h"
#include "archive/qaven.h"
#include "archive/signing_station.h"
#include "archive/startup_decision.h"
#include "device/hw_catalogue.h"
#include "image/hex_file.h"

// The builder's texts ("EXE memory alocation error", "UPLOADER succesfully
// created", ...) stand where they are used, as printf formats the compiler
// checks. They are kept letter for letter, misspellings and all: operators
// who build updaters know them, and scripts match them. Do not correct them.

namespace {

// Hardware keys an updater may be built for, in the order the acceptance list
// shows them (0x0064 is tried twice).
const uint16_t kUpdaterKeys[] = {
    0x0011, 0x0064, 0x0067, 0x0109, 0x0110, 0x0099, 0x0085, 0x0105, 0x0086, 0x1107, 0x1077, 0x0048, 0x0064,
    0x1104, 0x1080, 0x1088, 0x1093, 0x1094, 0x1095, 0x4083, 0x4183, 0x4283, 0x4383, 0x4483, 0x4084, 0x4583,
    0x4069, 0x4089, 0x4043, 0x408A, 0x5305, 0x5306, 0x5307, 0x5309, 0x5308, 0x5310, 0x6002, 0x7000,
};

// The firmware must fit into this much address space.
constexpr uint32_t kLoadCheckSize = 250000;
constexpr uint8_t kNoCustomer = 0xFF;
constexpr int kInfoPriority = 80;

struct TOutputRule {
  const char* found;
  const char* replacement;
};
const TOutputRule kOutputRules[] = {
    {"_HW1.mot", "_Al_box_uploader.exe"},
    {"_HW2.mot", "_plastic_box_uploader.exe"},
    {".hex", "_uploader.exe"},
    {".mot", "_uploader.exe"},
};

const char* FileNameOf(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return path.c_str() + (cut == std::string::npos ? 0 : cut + 1);
}

// Six digits, a character from '@' to 'z', and "_".
bool HasVersionMark(const char* name) {
  for (int i = 0; i < 6; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return name[6] >= 0x40 && name[6] <= 0x7A && name[7] == '_';
}

// Reports a problem found before the archive is written.
class CBuildErrors {
 public:
  explicit CBuildErrors(IUpdaterReport& report) : report(report) {}
  int Show(const char* format, const std::string& argument = std::string()) {
    char text[8300];
    std::snprintf(text, sizeof(text), format, argument.substr(0, 8190).c_str());
    report.ShowMessageBox(text, "Error", MESSAGE_ICON_ERROR);
    return 1;
  }
  int ShowSize(const char* format, long long size) {
    char text[128];
    std::snprintf(text, sizeof(text), format, static_cast<int>(size));
    report.ShowMessageBox(text, "Error", MESSAGE_ICON_ERROR);
    return 1;
  }

 private:
  IUpdaterReport& report;
};

// The hardware the name suits, as "0x%04x(%s) " items; empty when none.
std::string AcceptanceList(const char* hexName, TDeviceHead& head) {
  std::string list;
  char item[160];
  for (uint16_t key : kUpdaterKeys) {
    if (IdentifyHardware(head, key, kNoCustomer, nullptr, hexName) != 0) continue;
    std::snprintf(item, sizeof(item), "0x%04x(%s) ", key, head.hwName);
    list += item;
  }
  return list;
}

// A regular file opened for binary reading; a directory is not one.
FILE* OpenForReading(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  return std::fopen(path.c_str(), "rb");
}

std::unique_ptr<uint8_t[]> ReadWhole(FILE* file, long long& length, bool& allocated) {
  allocated = false;
  length = -1;
  if (fseeko(file, 0, SEEK_END) != 0) return nullptr;
  length = ftello(file);
  if (length < 0 || fseeko(file, 0, SEEK_SET) != 0) return nullptr;
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[length > 0 ? length : 1]);
  if (!bytes) return nullptr;
  allocated = true;
  if (std::fread(bytes.get(), 1, static_cast<size_t>(length), file) != static_cast<size_t>(length)) return nullptr;
  return bytes;
}

using TFilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;

// Reads the program and the firmware, checks that the firmware loads, and
// writes the program's bytes into the output; 0 done, else the problem has
// been reported. The output is closed afterwards.
int CopyProgram(const TUpdaterInputs& inputs, TFilePtr& exe, TFilePtr& hex, TFilePtr& out, CBuildErrors& errors) {
  long long exeLength = 0, hexLength = 0;
  bool allocated = false;
  std::unique_ptr<uint8_t[]> exeBytes = ReadWhole(exe.get(), exeLength, allocated);
  if (!exeBytes)
    return allocated ? errors.Show("EXE load error") : errors.ShowSize("EXE memory alocation error %i bytes", exeLength);
  exe.reset();
  std::unique_ptr<uint8_t[]> hexBytes = ReadWhole(hex.get(), hexLength, allocated);
  if (!hexBytes)
    return allocated ? errors.Show("HEX load error") : errors.ShowSize("HEX memory alocation error %i bytes", hexLength);
  hex.reset();

  THexFile image(kLoadCheckSize);
  if (image.LoadHex(inputs.hexPath) != 0) return errors.Show("HEX load error\n%s", image.errorText);

  if (std::fwrite(exeBytes.get(), 1, static_cast<size_t>(exeLength), out.get()) != static_cast<size_t>(exeLength))
    return errors.Show("EXE store error");
  // The copy must start like the program it came from.
  struct stat st {};
  if (stat(inputs.executablePath.c_str(), &st) == 0) fchmod(fileno(out.get()), st.st_mode & 07777);
  if (std::fclose(out.release()) != 0) return errors.Show("EXE store error");
  return 0;
}

// Appends the archive (the firmware and the marker entry) and tells whether
// the output reads back as an archive holding the firmware.
bool AppendArchive(const TUpdaterInputs& inputs, const std::string& output) {
  CQaven archive;
  archive.Open(output.c_str(), true);  // no archive yet: binds to the end of the copy
  bool hexAdded = false;
  uint64_t time = 0, size = 0;
  if (GetFileInfo(inputs.hexPath.c_str(), &time, &size) == FILE_KIND_FILE) {
    std::string directory, name;
    SplitPath(inputs.hexPath, directory, name);
    hexAdded = archive.ImportFile("\\", inputs.hexPath.c_str(), name.c_str(), &time, 0,
                                  static_cast<uint32_t>(size)) == 0;
  }
  char marker[64];
  std::snprintf(marker, sizeof(marker), "%s_ZEK.exe", inputs.buildMark.c_str());
  archive.AddEmptyFile("\\", marker);
  // The firmware's signature travels with it, after the entries every reader
  // knows; an updater without it checks as unsigned.
  const std::string signature = inputs.hexPath + ".sig";
  if (GetFileInfo(signature.c_str(), &time, &size) == FILE_KIND_FILE)
    hexAdded = hexAdded && archive.ImportFile("\\", signature.c_str(), kSignatureEntry, &time, 0,
                                              static_cast<uint32_t>(size)) == 0;
  // A save that failed part-way must not be reported as a working updater.
  bool saved = archive.Save() == 0;
  archive.Clear();
  bool reopened = archive.Open(output.c_str(), true) == QAVEN_OPEN_OK;
  return hexAdded && saved && reopened && archive.Root().ChildCount() > 0;
}

}  // namespace

std::string UpdaterOutputPath(const std::string& hexPath) {
  for (const TOutputRule& rule : kOutputRules) {
    size_t at = hexPath.find(rule.found);
    if (at != std::string::npos) return hexPath.substr(0, at) + rule.replacement;
  }
  return hexPath + "_uploader.exe";
}

int CreateUpdater(const TUpdaterInputs& inputs, TDeviceHead& head, IUpdaterReport& report) {
  CBuildErrors errors(report);
  report.ClearInfo(100);
  const char* hexName = FileNameOf(inputs.hexPath);
  if (!HasVersionMark(hexName)) return errors.Show("Hex name missing version mark - yymmddx-\n%s", hexName);
  // The start-up of the updater is stricter than the mark check above (a
  // lower-case letter, ".hex" or ".mot" in lower case); an updater it would
  // call corrupted must not be built.
  if (const char* problem = IncludedHexNameProblem(hexName))
    return errors.Show("Hex name not accepted\n%s",
                       std::string(hexName) + "\nan updater carrying it could never start: " + problem);
  std::string accepted = AcceptanceList(hexName, head);
  if (accepted.empty()) return errors.Show("Hex name not accepted\n%s", hexName);
  if (inputs.buildMark.empty()) return errors.Show("Exe name missing version mark - yymmddx\n%s", inputs.executablePath);
  // The marker entry carries the builder's own mark; one the start-up would
  // not take gives an updater that only ever says it is corrupted.
  if (const char* problem = BuildMarkProblem(inputs.buildMark.c_str()))
    return errors.Show("Exe name missing version mark - yymmddx\n%s",
                       inputs.executablePath + "\nan updater built by it could never start: " + problem + ", not " +
                           inputs.buildMark);
  const std::string output = UpdaterOutputPath(inputs.hexPath);

  TFilePtr exe(OpenForReading(inputs.executablePath), std::fclose);
  if (!exe) return errors.Show("Exe file can't be open ! \n%s", inputs.executablePath);
  TFilePtr hex(OpenForReading(inputs.hexPath), std::fclose);
  if (!hex) return errors.Show("Hex file can't be open ! \n%s", inputs.hexPath);
  TFilePtr out(std::fopen(output.c_str(), "wb"), std::fclose);
  if (!out) return errors.Show("Output file can't be open ! \n%s", output);
  // From here on a failed build removes its output: an empty or half-written
  // copy under an updater's name must not be left for someone to start.
  int copied = CopyProgram(inputs, exe, hex, out, errors);
  if (copied != 0) {
    out.reset();
    std::remove(output.c_str());
    return copied;
  }

  if (!AppendArchive(inputs, output)) {
    std::remove(output.c_str());
    report.SetInfo("UPLOADER wasn't succesfully created !!!", INFO_COLOUR_RED, 0, kInfoPriority);
    return 1;
  }
  report.SetInfo("UPLOADER succesfully created", INFO_COLOUR_LIME, 0, kInfoPriority);
  report.ShowAcceptanceList(accepted.c_str());
  return 0;
}
