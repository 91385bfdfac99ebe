#include "device/auto_search.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "device/firmware_name.h"
#include "device/hw_table.h"

namespace {

constexpr size_t kMarkedNameLimit = 599;  // as much of a name as is read for its mark

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A wildcard pattern with '*' against a file name, letter case aside, as the
// share's own file system matches it.
bool MatchesWildcard(const std::string& pattern, const std::string& name) {
  size_t p = 0, n = 0, star = std::string::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && LowerAscii(pattern[p]) == LowerAscii(name[n])) {
      ++p;
      ++n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// One pattern per listed name: a pattern holding the whole list would need
// every name of it in one file name.
std::vector<std::string> NamePatterns(const char* nameList, const char* extension) {
  std::vector<std::string> patterns;
  const std::string list = nameList ? nameList : "";
  size_t from = 0;
  while (from <= list.size()) {
    size_t end = list.find(';', from);
    if (end == std::string::npos) end = list.size();
    if (end > from) patterns.push_back("*" + list.substr(from, end - from) + "*." + extension);
    from = end + 1;
  }
  return patterns;
}

bool MatchesAny(const std::vector<std::string>& patterns, const std::string& name) {
  for (const std::string& p : patterns)
    if (MatchesWildcard(p, name)) return true;
  return false;
}

// yymmddx of a mark; a '+' version keeps its '+' after the letter instead of
// showing the letter with its top bit set.
std::string CandidateText(const TVersionMark& m) {
  char text[24];
  const bool plus = m[MARK_LETTER] & MARK_PLUS_BIT;
  std::snprintf(text, sizeof text, "%02i%02i%02i%c%s", m[MARK_YEAR], m[MARK_MONTH], m[MARK_DAY],
                static_cast<char>(plus ? m[MARK_LETTER] & ~MARK_PLUS_BIT : m[MARK_LETTER]), plus ? "+" : "");
  return text;
}

std::string WarningText(const std::vector<std::string>& candidates) {
  std::string text = "There is more valid HEX files in directory !\n";
  for (const std::string& c : candidates) text += "\n              " + c;
  return text + "\n\nVerify correct version manually !";
}

}  // namespace

std::string AutoUnreachableText(const std::string& directory) {
  return "...Directory " + directory +
         " not accesible, autodetection failed, reconnect network and restart application...";
}

TAutoSearch SearchFirmwareDirectory(const std::string& directory, const char* nameList, const char* extension,
                                    int customer, bool shareUnreachable, const TDirectoryReader& reader) {
  TAutoSearch result;
  result.unreachable = shareUnreachable;
  if (!result.unreachable && directory.size() > 1)
    result.unreachable = !reader.exists(directory.substr(0, directory.size() - 1));
  if (result.unreachable) {
    result.shown = AutoUnreachableText(directory);
    return result;
  }

  std::string best = kAutoNotFound;
  TVersionMark newest = {0, 0, 0, 0};
  std::vector<TVersionMark> marks;  // of the suitable files, in directory order
  const std::vector<std::string> patterns = NamePatterns(nameList, extension);
  for (const std::string& name : reader.list(directory)) {
    if (!MatchesAny(patterns, name)) continue;
    const std::string path = directory + name;
    if (MatchHexName(path.c_str(), nameList, customer) != 0) continue;
    const TVersionMark mark = MarkOfText(name.substr(0, kMarkedNameLimit).c_str(), kNoMark);
    if (IsNoMark(mark)) {
      result.unmarked.push_back(name);
      continue;
    }
    marks.push_back(mark);
    if (CompareMarks(mark, newest) > 0) {
      newest = mark;
      best = path;
    }
  }
  result.count = static_cast<int>(marks.size());
  // The operator checks the choice against the newest that are there.
  std::stable_sort(marks.begin(), marks.end(),
                   [](const TVersionMark& a, const TVersionMark& b) { return CompareMarks(a, b) > 0; });
  for (size_t i = 0; i < marks.size() && i < static_cast<size_t>(kAutoMaxCandidates); ++i)
    result.candidates.push_back(CandidateText(marks[i]));
  if (result.count > 1) result.warning = WarningText(result.candidates);
  result.shown = best;
  result.chosen = best;
  return result;
}

bool AutoUploadWanted(const TVersionMark& fileMark, const TDeviceHead& head, bool autoUpload) {
  for (uint8_t b : fileMark)
    if (b == 0xFF) return false;
  if (!autoUpload) return false;
  const TVersionMark unitMark = UnitVersionMark(head);
  bool unitMarked = true;
  for (uint8_t b : unitMark)
    if (b == 0xFF) unitMarked = false;
  const bool unitCurrent = head.firmwareState == FIRMWARE_CORRECT && UnitRunMark(head) == RUN_MARK_STABLE &&
                           unitMarked && CompareMarks(fileMark, unitMark) <= 0;
  return !unitCurrent;
}
