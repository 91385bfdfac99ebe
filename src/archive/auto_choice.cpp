/*
 * Works out AUTO mode's firmware choice for one connected unit and the operator's one-line reason.
 * ChooseAutoFirmware finds the unit's place from its key and customer, and searches only a place
 * that has a directory. It then derives the upload rule from the shown field, and last lets
 * WhyChosen read the finished choice.
 */
#include "archive/auto_choice.h"

#include <cstdio>

#include "device/version_mark.h"

namespace {

// Formats the key with at least four upper-case hex digits, so key 0x1A reads "0x001A".
std::string KeyText(const TDeviceHead& head) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", head.hwKey);
  return text;
}

// The files that would suit but carry no version mark, which AUTO never takes.
std::string UnmarkedText(const std::vector<std::string>& names) {
  // Names at most three files: five names give " a, b, c and 2 more" after the lead text.
  if (names.empty()) return "";
  constexpr size_t kNamed = 3;
  std::string text = "; not taken, without a valid version mark:";
  for (size_t i = 0; i < names.size() && i < kNamed; ++i) text += (i ? ", " : " ") + names[i];
  if (names.size() > kNamed) text += " and " + std::to_string(names.size() - kNamed) + " more";
  return text;
}

std::string WhyChosen(const TDeviceHead& head, const TAutoChoice& c) {
  const std::string unit = std::string(head.hwName) + " (" + KeyText(head) + "), customer " +
                           std::to_string(head.hwCustomer);
  // The checks follow the order of the choice: listing first, then an unreachable share, whose
  // reason is already the shown text, then an empty file.
  if (c.place.listing == AUTO_NOT_LISTED) return "hardware " + unit + " is not in the automatic database";
  if (c.place.listing == AUTO_NO_DIRECTORY) return "customer version of " + unit + " has no firmware directory";
  if (c.search.unreachable) return c.shown;
  if (c.file.empty()) return "no file in " + c.place.directory + " suits " + unit + UnmarkedText(c.search.unmarked);
  std::string why = "the newest of " + std::to_string(c.search.count) + " file" + (c.search.count == 1 ? "" : "s") +
                    " in " + c.place.directory + " that suit " + unit;
  if (c.search.count > 1) {
    why += " (marks";
    for (const std::string& m : c.search.candidates) why += " " + m;
    // When there are fewer listed marks than matching files, such as 5 files with 3 marks, the
    // list ends with " ...".
    if (c.search.count > static_cast<int>(c.search.candidates.size())) why += " ...";
    why += ")";
  }
  return why + UnmarkedText(c.search.unmarked);
}

}  // namespace

TAutoChoice ChooseAutoFirmware(const TDeviceHead& head, const TAutoDirectorySetting& configured,
                               const std::filesystem::path& defaultRoot, bool shareUnreachable,
                               const TDirectoryReader& reader, bool autoUpload) {
  TAutoChoice c;
  c.place = AutoPlaceOf(head.hwKey, head.hwCustomer, configured, defaultRoot);
  if (c.place.listing == AUTO_DIRECTORY) {
    c.search = SearchFirmwareDirectory(c.place.directory, head.hwNameList, c.place.extension, head.hwCustomer,
                                       shareUnreachable, reader);
    c.shown = c.search.shown;
    // A file is taken only when the search found one on a reachable share; otherwise file stays
    // empty while shown still carries the search's text.
    if (c.search.count > 0 && !c.search.unreachable) c.file = c.search.chosen;
  } else if (c.place.listing == AUTO_NOT_LISTED) {
    c.shown = kAutoNotListed;
  }
  // The rule looks at what the field shows, as the operator does.
  if (!c.shown.empty()) c.uploadWanted = AutoUploadWanted(MarkOfFile(c.shown.c_str(), nullptr), head, autoUpload);
  c.why = WhyChosen(head, c);
  return c;
}

TAutoDirectorySetting EveryKeyIn(const std::string& directory) {
  return [directory](const std::string&) { return directory; };
}
