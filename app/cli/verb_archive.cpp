// rizavazi-cli archive: shows and extracts the archive appended to a file
// (a special updater, or an archive on its own).

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "archive/core_context.h"
#include "archive/file_info.h"
#include "archive/qaven.h"
#include "archive/signing_station.h"
#include "archive/startup_decision.h"
#include "cli/cli_args.h"
#include "cli/cli_exit.h"
#include "image/whole_file.h"

namespace {

void FormatFileTime(uint64_t fileTime, char* text, size_t size) {
  timespec ts = TimespecFromFileTime(fileTime);
  std::tm utc{};
  if (fileTime == 0 || gmtime_r(&ts.tv_sec, &utc) == nullptr) {
    std::snprintf(text, size, "%-19s", "-");
    return;
  }
  std::strftime(text, size, "%Y-%m-%d %H:%M:%S", &utc);
}

void ListDirectory(const QAVEN_FILE& directory, const std::string& path) {
  char when[32];
  for (const QAVEN_FILE& child : directory.children) {
    std::string name = path + "\\" + child.name;
    FormatFileTime(child.time, when, sizeof(when));
    if (child.IsDirectory()) {
      std::printf("%10s %10s  %s  %s\\\n", "<dir>", "", when, name.c_str());
      ListDirectory(child, name);
    } else {
      std::printf("%10u %10u  %s  %s\n", child.size, child.packedSize, when, name.c_str());
    }
  }
}

// Opens FILE and reports why when there is nothing to show; 0 when the tree can be shown.
int OpenForCli(CQaven& archive, const char* path, bool withoutContents) {
  int result = archive.Open(path, withoutContents);
  switch (result) {
    case QAVEN_OPEN_OK:
      return 0;
    case QAVEN_OPEN_NO_FILE:
      std::fprintf(stderr, "archive: can't open %s\n", path);
      return 1;
    case QAVEN_OPEN_NO_ARCHIVE:
      std::fprintf(stderr, "archive: no archive in %s\n", path);
      return 1;
    default:
      std::fprintf(stderr, "archive: %s is damaged; showing the part that could be read\n", path);
      return 0;
  }
}

int ListArchive(const char* path) {
  CQaven archive;
  if (OpenForCli(archive, path, true) != 0) return 1;
  char when[32];
  FormatFileTime(archive.Root().time, when, sizeof(when));
  std::printf("archive at offset %llu of %s, saved %s UTC\n", static_cast<unsigned long long>(archive.ArchiveStart()),
              path, when);
  std::printf("%10s %10s  %-19s  %s\n", "size", "packed", "time (UTC)", "name");
  ListDirectory(archive.Root(), "");
  return 0;
}

int ExtractEntry(const char* path, const char* entryPath, const char* outPath) {
  // Opening OUT for writing would empty the archive before it is read.
  std::error_code error;
  if (std::filesystem::equivalent(path, outPath, error)) {
    std::fprintf(stderr, "archive: %s is the archive itself; give another output file\n", outPath);
    return 1;
  }
  CQaven archive;
  if (OpenForCli(archive, path, true) != 0) return 1;
  // Inside the archive levels are separated by "\"; "/" is taken too, being
  // easier to type in a shell.
  std::string inner = entryPath;
  for (char& c : inner)
    if (c == '/') c = '\\';
  size_t cut = inner.find_last_of('\\');
  std::string directory = cut == std::string::npos ? "" : inner.substr(0, cut);
  std::string name = cut == std::string::npos ? inner : inner.substr(cut + 1);
  QAVEN_FILE* entry = archive.FindFile(directory.c_str(), name.c_str());
  auto bytes = archive.ReadFile(directory.c_str(), name.c_str());
  if (entry == nullptr || !bytes) {
    std::fprintf(stderr, "archive: %s: %s\n", entryPath, entry ? "damaged entry" : "no such file in the archive");
    return 1;
  }
  // Whole or not at all, as the files written from a unit; the second line
  // says why.
  std::string reason;
  const TWholeFileResult stored = WriteWholeFile(outPath, bytes->data(), bytes->size(), reason);
  if (stored != TWholeFileResult::kDone) {
    std::fprintf(stderr, stored == TWholeFileResult::kCantCreate ? "archive: can't create %s\n%s\n"
                                                                  : "archive: writing %s failed\n%s\n",
                 outPath, reason.c_str());
    return 1;
  }
  SetFileTime(outPath, entry->time);
  std::printf("%s: %zu bytes written to %s\n", entryPath, bytes->size(), outPath);
  return 0;
}

// What an updater holds of its firmware's release: who signed the entry it
// would upload, judged by this station's keys as its upload would judge it.
TExitCode VerifyUpdater(const char* path) {
  CQaven archive;
  if (OpenForCli(archive, path, false) != 0) return TExitCode::Failed;
  const TStartupDecision decision = DecideFromArchive(archive, path);
  if (decision.startMode != START_UPDATER) {
    std::fprintf(stderr, "archive: %s is no special updater: it carries no firmware to upload\n", path);
    return TExitCode::Failed;
  }
  const TFirmwareSource firmware = IncludedFirmware(decision.RunStart(), archive);
  if (!firmware.text) {
    std::printf("%s: damaged entry\n", decision.includedHexName);
    return TExitCode::Failed;
  }
  const TStationPlaces places = ThisStationPlaces();
  for (const std::string& problem : LoadKeyRing(places, {}).problems)
    std::fprintf(stderr, "archive: skipped %s\n", problem.c_str());
  const TSignatureCheck check = CheckFirmwareSignature(firmware, archive, places);
  std::printf("%s: %s\n", decision.includedHexName, SignerText(check).c_str());
  return check.state == TSignatureState::kTrusted ? TExitCode::Done : TExitCode::Refused;
}

}  // namespace

TExitCode RunArchive(CCoreContext& /*core*/, int argc, char** argv) {
  auto status = [](int failed) { return failed ? TExitCode::Failed : TExitCode::Done; };
  const TCliArgs args = ParseCliArgs(argc, argv, {}, {});
  const std::vector<std::string>& a = args.positional;
  if (!args.error.empty()) {
    std::fprintf(stderr, "rizavazi-cli archive: %s\n", args.error.c_str());
  } else if (a.size() == 2 && a[0] == "list") {
    return status(ListArchive(a[1].c_str()));
  } else if (a.size() == 2 && a[0] == "verify") {
    return VerifyUpdater(a[1].c_str());
  } else if (a.size() == 4 && a[0] == "extract") {
    return status(ExtractEntry(a[1].c_str(), a[2].c_str(), a[3].c_str()));
  }
  std::fprintf(stderr, "usage: rizavazi-cli archive list FILE | archive extract FILE NAME OUT | archive verify UPDATER\n");
  return TExitCode::Usage;
}
