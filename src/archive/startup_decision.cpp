#include "archive/startup_decision.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "archive/program_archive.h"

namespace {

constexpr int kSelfPathMax = 8190;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLowerOrAt(char c) { return c == '@' || (c >= 'a' && c <= 'z'); }

// Characters 1 to 8 of a name; the record keeps zeros after the name, so short
// names read as NUL there.
char At(const QAVEN_FILE& entry, int position) { return entry.name[position - 1]; }

// Six digits, then "_", or a lower-case letter or "@" and then "_".
bool HexNameAccepted(const QAVEN_FILE& entry) {
  int score = 0;
  for (int i = 1; i <= 6; ++i)
    if (IsDigit(At(entry, i))) score += 2;
  int underscoreAt = 7;
  if (IsLowerOrAt(At(entry, 7))) {
    score += 1;
    underscoreAt = 8;
  }
  if (At(entry, underscoreAt) == '_') score += 2;
  return score >= 14;
}

bool NamesFirmware(const char* name) { return std::strstr(name, ".mot") || std::strstr(name, ".hex"); }

// Six digits followed by a lower-case letter or "@".
bool MarkAccepted(const QAVEN_FILE& entry) {
  int score = 0;
  for (int i = 1; i <= 6; ++i)
    if (IsDigit(At(entry, i))) score += 1;
  if (At(entry, 7) == '@') score += 1;
  if (At(entry, 7) >= 'a' && At(entry, 7) <= 'z') score += 1;
  return score >= 7;
}

// The directory to examine: a lone "QAVEN" directory, else the root.
const QAVEN_FILE& ExaminedDirectory(const CQaven& archive) {
  const QAVEN_FILE& root = archive.Root();
  if (root.children.size() == 1 && root.children[0].IsDirectory() && std::strcmp(root.children[0].name, "QAVEN") == 0)
    return root.children[0];
  return root;
}

// The mark in the program's own file name: six digits, any character, "_".
void MarkFromOwnName(const char* executablePath, char* mark, size_t size) {
  char path[kSelfPathMax + 1];
  std::snprintf(path, sizeof(path), "%s", executablePath ? executablePath : "");
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  bool digits = true;
  for (int i = 0; i < 6; ++i) digits = digits && IsDigit(name[i]);
  mark[0] = 0;
  if (digits && name[6] != 0 && name[7] == '_') std::snprintf(mark, size, "%.7s", name);
}

// The path of the first entry whose content was not found where its record
// says, depth first; false when none is marked.
bool FindDamaged(const QAVEN_FILE& directory, const std::string& path, std::string& found) {
  if (directory.damaged) {
    found = path;
    return true;
  }
  for (const QAVEN_FILE& child : directory.children) {
    const std::string childPath = path.empty() ? std::string(child.name) : path + "\\" + child.name;
    if (child.IsDirectory()) {
      if (FindDamaged(child, childPath, found)) return true;
    } else if (child.damaged) {
      found = childPath;
      return true;
    }
  }
  return false;
}

// "Application is corrupted !!!" and a second line that names the damage.
std::string DamagedArchiveMessage(const CQaven& archive) {
  std::string damaged;
  std::string message = "Application is corrupted !!!\nthe appended archive is damaged: ";
  if (!FindDamaged(archive.Root(), "", damaged))
    message += "it ends inside its root record, or the root record is no directory";
  else if (damaged.empty())
    message += "the root directory's entries are not where its record says, or are cut short";
  else
    message += "the entry " + damaged + " is not where its record says, or is cut short";
  return message;
}

}  // namespace

const char* IncludedHexNameProblem(const char* name) {
  if (!NamesFirmware(name)) return "the name must contain \".hex\" or \".mot\" (in lower case)";
  QAVEN_FILE entry;
  if (std::strlen(name) >= sizeof entry.name) return "the name is longer than 52 characters";
  entry.SetName(name);
  if (!HexNameAccepted(entry))
    return "it must start with six digits and \"_\", or six digits, a lower-case letter or \"@\" and \"_\"";
  return nullptr;
}

const char* BuildMarkProblem(const char* mark) {
  static const char* const kProblem = "the mark must be six digits and a lower-case letter or \"@\"";
  if (!mark || std::strlen(mark) != 7) return kProblem;
  QAVEN_FILE entry;
  entry.SetName((std::string(mark) + "_ZEK.exe").c_str());
  return MarkAccepted(entry) ? nullptr : kProblem;
}

TStartupDecision DecideFromArchive(CQaven& archive, const char* executablePath, int openResult) {
  TStartupDecision decision;
  decision.startMode = START_NORMAL;
  const QAVEN_FILE& directory = ExaminedDirectory(archive);
  if (&directory != &archive.Root()) decision.payloadDirectory = "QAVEN";
  for (const QAVEN_FILE& entry : directory.children) {
    if (entry.IsDirectory()) continue;
    // A later entry that matches a rule overwrites the earlier result, even
    // when it is then rejected.
    if (NamesFirmware(entry.name)) {
      std::snprintf(decision.includedHexName, sizeof(decision.includedHexName), "%s",
                    HexNameAccepted(entry) ? entry.name : "");
    }
    if (std::strstr(entry.name, "test2.tst")) decision.startMode = START_FUSE_TESTER;
    if (std::strstr(entry.name, ".exe")) {
      std::snprintf(decision.buildMark, sizeof(decision.buildMark), "%.7s", MarkAccepted(entry) ? entry.name : "");
    }
  }
  if (decision.includedHexName[0] && decision.buildMark[0]) decision.startMode = START_UPDATER;
  // A damaged archive leaves too little to examine: an updater whose root
  // could not be read must not start as the full tool without a word.
  const bool damaged = openResult == QAVEN_OPEN_BAD_TREE;
  if ((!directory.children.empty() || damaged) && decision.startMode == START_NORMAL) {
    decision.outcome = STARTUP_CORRUPTED;
    decision.message = damaged ? DamagedArchiveMessage(archive) : "Application is corrupted !!!";
    decision.caption = "Error";
    decision.icon = MESSAGE_ICON_ERROR;
    decision.exitCode = 0;
    return decision;
  }
  if (decision.startMode == START_NORMAL)
    MarkFromOwnName(executablePath, decision.buildMark, sizeof(decision.buildMark));
  return decision;
}

TRunStart TStartupDecision::RunStart() const {
  TRunStart start;
  start.mode = startMode;
  start.includedHexName = includedHexName;
  start.buildMark = buildMark;
  start.payloadDirectory = payloadDirectory;
  return start;
}

TStartupDecision DecideStartup(const char* executablePath, CQaven& archive) {
  FILE* self = std::fopen(executablePath, "rb");
  if (self == nullptr) {
    TStartupDecision decision;
    decision.outcome = STARTUP_CANT_OPEN_SELF;
    decision.message = "Can't open myself !";
    decision.caption = "Error";
    decision.exitCode = 1;
    return decision;
  }
  std::fclose(self);
  const int opened = OpenOwnArchive(archive, executablePath);
  return DecideFromArchive(archive, executablePath, opened);
}
