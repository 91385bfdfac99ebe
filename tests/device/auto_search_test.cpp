// AUTO mode's database, the choice of the newest suitable firmware in a
// unit's directory with its warning, and the automatic upload decision.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "device/auto_database.h"
#include "device/auto_search.h"
#include "device/hw_catalogue.h"
#include "device/hw_table.h"

namespace fs = std::filesystem;

namespace {

// The cases show the rules for finding a directory. A setting found under the key's "0x%04X" text,
// or under "key.customer", names the directory, and a slash is added when it lacks one. A listed
// key without a setting falls back to the root plus the key, or the key and customer, and a slash.
// Some keys take their group's setting or default, while their own setting still wins. Key 0x1080
// has no directory for customers 1 and 201, and keys that are not listed get no directory or
// extension.
TEST(AutoPlaceOf, DirectoryAndExtensionOfEachKind) {
  const std::map<std::string, std::string> settings = {
      {"0x0085", "/srv/firmware/holmet2/"},
      {"0x4283", "/srv/firmware/peakrun"},  // no trailing slash: one is added
      {"0x4483", "/srv/firmware/peakrun_light/"},
      {"0x1080.2", "/srv/firmware/qelx4_c2/"},
      {"0x408A", "/srv/firmware/solt/"},
  };
  // Unknown setting names give an empty string, which the lookup treats as not configured.
  const TAutoDirectorySetting configured = [&](const std::string& name) {
    const auto it = settings.find(name);
    return it == settings.end() ? std::string() : it->second;
  };
  const fs::path root = "/cfg/firmware";
  struct {
    uint16_t key;
    uint8_t customer;
    int listing;
    const char* directory;
    const char* extension;
  } cases[] = {
      {0x0085, 0, AUTO_DIRECTORY, "/srv/firmware/holmet2/", "hex"},
      {0x0085, 201, AUTO_DIRECTORY, "/srv/firmware/holmet2/", "hex"},  // one directory for every customer
      {0x0048, 0, AUTO_DIRECTORY, "/cfg/firmware/0x0048/", "hex"},     // listed, not configured
      {0x408A, 0, AUTO_DIRECTORY, "/srv/firmware/solt/", "hex"},
      {0x4283, 0, AUTO_DIRECTORY, "/srv/firmware/peakrun/", "hex"},
      {0x4383, 0, AUTO_DIRECTORY, "/srv/firmware/peakrun/", "hex"},  // shares the group's directory
      {0x4483, 0, AUTO_DIRECTORY, "/srv/firmware/peakrun_light/", "hex"},  // its own setting wins
      {0x5305, 0, AUTO_DIRECTORY, "/cfg/firmware/0x5305/", "mot"},
      {0x5309, 0, AUTO_DIRECTORY, "/cfg/firmware/0x5307/", "mot"},  // the group's default
      {0x1080, 2, AUTO_DIRECTORY, "/srv/firmware/qelx4_c2/", "hex"},
      {0x1080, 0, AUTO_DIRECTORY, "/cfg/firmware/0x1080.0/", "hex"},
      {0x1080, 3, AUTO_DIRECTORY, "/cfg/firmware/0x1080.3/", "hex"},
      {0x1080, 1, AUTO_NO_DIRECTORY, "", "hex"},
      {0x1080, 201, AUTO_NO_DIRECTORY, "", "hex"},
      {0x0011, 0, AUTO_NOT_LISTED, "", ""},
      {0x5306, 0, AUTO_NOT_LISTED, "", ""},
      {0xFE01, 0, AUTO_NOT_LISTED, "", ""},
  };
  for (const auto& c : cases) {
    const TAutoPlace place = AutoPlaceOf(c.key, c.customer, configured, root);
    const std::string what = "key " + std::to_string(c.key) + " customer " + std::to_string(c.customer);
    EXPECT_EQ(place.listing, c.listing) << what;
    EXPECT_EQ(place.directory, c.directory) << what;
    EXPECT_STREQ(place.extension, c.extension) << what;
  }
}

// A share in memory: directories with their files in directory order, and
// the dates of files whose names carry no mark.
struct TFakeShare {
  // Directory keys end in "/", as the search passes them to list.
  std::map<std::string, std::vector<std::string>> directories;
  std::map<std::string, TVersionMark> dates;
  TDirectoryReader Reader() {
    // The search asks exists about the path without its trailing slash, so adding "/" back is what
    // makes kDir match its key here. A path missing from the map reads as not existing.
    return {[this](const std::string& path) { return directories.count(path + "/") > 0; },
            [this](const std::string& dir) {
              const auto it = directories.find(dir);
              return it == directories.end() ? std::vector<std::string>() : it->second;
            },
            [this](const std::string& path) {
              // A file with no recorded date reads as kNoMark, so its date gives it no mark.
              const auto it = dates.find(path);
              return it == dates.end() ? kNoMark : it->second;
            }};
  }
};

const char* const kDir = "/srv/fw/holmet2/";
// The search looks for either of these names, separated by ";", in each file name.
const char* const kHolmet2List = "holmet2_v81;holmet2_v91";  // key 0x0085
// With this customer code, names ending in "_B" count and names ending in "_C" do not, as the
// search cases show.
constexpr int kCustomerB = 201;

// Builds the expected warning: a heading, then each candidate's mark on its own indented line,
// then the request to check by hand.
std::string Warning(const std::vector<std::string>& marks) {
  std::string text = "There is more valid HEX files in directory !\n";
  for (const std::string& m : marks) text += "\n              " + m;
  return text + "\n\nVerify correct version manually !";
}

// The cases show how the search chooses. The newest valid mark wins wherever it sits in the
// directory, and a '+' after the date beats any letter of that day. Equal marks keep the first
// file in directory order. Candidates are listed newest first, eight at most, while count counts
// them all. Unmarked files, or files whose mark is no real date (month 99), are listed apart and
// never chosen, whatever their dates. Name and extension match regardless of letter case, but
// "v811", ".mot" or ".hex.bak" do not match.
TEST(SearchFirmwareDirectory, ChoosesTheNewestSuitableFileAndListsTheCandidates) {
  struct {
    const char* what;
    std::vector<std::string> files;
    std::map<std::string, TVersionMark> dates;
    const char* chosen;  // file name, or nullptr: not found
    std::vector<std::string> candidates;
    int count;
    std::vector<std::string> unmarked;
  } cases[] = {
      {"the later of two marks", {"240101A_holmet2_v81.hex", "240315B_holmet2_v81.hex"}, {},
       "240315B_holmet2_v81.hex", {"240315B", "240101A"}, 2, {}},
      {"the newest need not come last", {"240101A_holmet2_v81.hex", "240315B_holmet2_v81.hex", "240201C_holmet2_v81.hex"},
       {}, "240315B_holmet2_v81.hex", {"240315B", "240201C", "240101A"}, 3, {}},
      {"one mark twice: the first stays", {"240315B_holmet2_v81.hex", "240315B_holmet2_v91.hex"}, {},
       "240315B_holmet2_v81.hex", {"240315B", "240315B"}, 2, {}},
      // A file's date says when it was copied, not which firmware it holds.
      {"an unmarked file is not taken, however new its date",
       {"holmet2_v81.hex", "240314A_holmet2_v81.hex"}, {{"/srv/fw/holmet2/holmet2_v81.hex", {0x40, 15, 3, 24}}},
       "240314A_holmet2_v81.hex", {"240314A"}, 1, {"holmet2_v81.hex"}},
      {"a mark that is no date is no mark", {"269999z_holmet2_v81.hex", "261212a_holmet2_v81.hex"},
       {{"/srv/fw/holmet2/269999z_holmet2_v81.hex", {0x40, 13, 12, 26}}}, "261212a_holmet2_v81.hex", {"261212a"}, 1,
       {"269999z_holmet2_v81.hex"}},
      {"only unmarked files: nothing is chosen", {"holmet2_v81.hex"}, {{"/srv/fw/holmet2/holmet2_v81.hex", {0x40, 15, 3, 24}}},
       nullptr, {}, 0, {"holmet2_v81.hex"}},
      {"a '+' version beats its day and keeps its '+'", {"240315A+holmet2_v81.hex", "240315B_holmet2_v81.hex"}, {},
       "240315A+holmet2_v81.hex", {"240315A+", "240315B"}, 2, {}},
      {"another customer, hardware or extension does not count",
       {"240101A_holmet2_v81_B.hex", "240401A_holmet2_v81_C.hex", "240402A_holmet2_v811.hex",
        "240403A_holmet2_v86.hex", "240404A_holmet2_v81.mot", "240405A_holmet2_v81.hex.bak"},
       {}, "240101A_holmet2_v81_B.hex", {"240101A"}, 1, {}},
      {"every listed name is searched, letter case aside",
       {"240101A_HOLMET2_V91.HEX", "240102A_holmet2_v81.hex"}, {}, "240102A_holmet2_v81.hex",
       {"240102A", "240101A"}, 2, {}},
      {"a name carrying both listed names counts once", {"240101A_holmet2_v81_holmet2_v91.hex"}, {},
       "240101A_holmet2_v81_holmet2_v91.hex", {"240101A"}, 1, {}},
      {"nothing suitable", {"240101A_holmet2_v81_C.hex", "notes.txt"}, {}, nullptr, {}, 0, {}},
      {"nine files: the eight newest are listed",
       {"240101A_holmet2_v81.hex", "240102A_holmet2_v81.hex", "240103A_holmet2_v81.hex", "240104A_holmet2_v81.hex",
        "240105A_holmet2_v81.hex", "240106A_holmet2_v81.hex", "240107A_holmet2_v81.hex", "240108A_holmet2_v81.hex",
        "240109A_holmet2_v81.hex"},
       {}, "240109A_holmet2_v81.hex",
       {"240109A", "240108A", "240107A", "240106A", "240105A", "240104A", "240103A", "240102A"}, 9, {}},
  };
  for (const auto& c : cases) {
    TFakeShare share;
    share.directories[kDir] = c.files;
    share.dates = c.dates;
    // The false argument says the share has not failed earlier in this run.
    const TAutoSearch r = SearchFirmwareDirectory(kDir, kHolmet2List, "hex", kCustomerB, false, share.Reader());
    // A found file is reported as the directory plus its name. Otherwise both shown and chosen
    // hold the fixed not-found text.
    const std::string chosen = c.chosen ? std::string(kDir) + c.chosen : "...not found HEX in specified dir..";
    EXPECT_FALSE(r.unreachable) << c.what;
    EXPECT_EQ(r.shown, chosen) << c.what;
    EXPECT_EQ(r.chosen, chosen) << c.what;
    EXPECT_EQ(r.count, c.count) << c.what;
    EXPECT_EQ(r.candidates, c.candidates) << c.what;
    EXPECT_EQ(r.unmarked, c.unmarked) << c.what;
    // The warning is given only when more than one candidate was found, and it lists the same
    // marks in the same order.
    EXPECT_EQ(r.warning, c.count > 1 ? Warning(c.candidates) : std::string()) << c.what;
  }
}

TEST(SearchFirmwareDirectory, AMissingDirectoryIsReportedForTheRestOfTheRun) {
  TFakeShare share;
  share.directories["/srv/fw/holmet2_race/"] = {"240101A_holmet2_race_v81.hex"};
  const TAutoSearch missing =
      SearchFirmwareDirectory(kDir, kHolmet2List, "hex", 0, false, share.Reader());
  // The directory is absent from the share, so the search reports it unreachable with the
  // reconnect text and chooses nothing.
  EXPECT_TRUE(missing.unreachable);
  EXPECT_EQ(missing.shown,
            "...Directory /srv/fw/holmet2/ not accesible, autodetection failed, reconnect network and restart "
            "application...");
  EXPECT_EQ(missing.chosen, "");
  EXPECT_EQ(missing.warning, "");

  // Once the share has failed, a directory that is there is not searched either.
  const TAutoSearch later = SearchFirmwareDirectory("/srv/fw/holmet2_race/", "holmet2_race_v81;holmet2_race_v86",
                                                    "hex", 0, true, share.Reader());
  EXPECT_TRUE(later.unreachable);
  EXPECT_EQ(later.shown, AutoUnreachableText("/srv/fw/holmet2_race/"));
  EXPECT_EQ(later.count, 0);

  // A directory path of one character is not checked.
  share.directories["/"] = {"240101A_holmet2_v81.hex"};
  // For the one-character path the file is joined without a doubled slash.
  EXPECT_EQ(SearchFirmwareDirectory("/", kHolmet2List, "hex", 0, false, share.Reader()).chosen,
            "/240101A_holmet2_v81.hex");
}

TEST(FileSystemDirectories, ListsRegularFilesInNameOrderWithTheirDates) {
  // The process id keeps concurrent runs from sharing the directory, and the remove_all clears
  // anything an earlier run left behind.
  const fs::path dir = fs::temp_directory_path() / ("rizavazi_auto_dir_" + std::to_string(getpid()));
  fs::remove_all(dir);
  // A directory carrying a firmware-like name checks that list returns only regular files.
  fs::create_directories(dir / "240301A_holmet2_v81.hex");  // a directory, not a firmware
  for (const char* name : {"b.hex", "a.hex", "C.hex"}) std::ofstream(dir / name) << "x";
  // 2024-03-15 12:00 UTC
  const std::chrono::sys_seconds noon{std::chrono::sys_days{std::chrono::year{2024} / 3 / 15} + std::chrono::hours{12}};
  const auto when = std::chrono::file_clock::from_sys(noon);
  fs::last_write_time(dir / "a.hex", when);

  const TDirectoryReader reader = FileSystemDirectories();
  EXPECT_TRUE(reader.exists(dir.string()));
  EXPECT_FALSE(reader.exists((dir / "missing").string()));
  EXPECT_FALSE(reader.exists((dir / "a.hex").string())) << "a file is no directory";
  // Names come in byte order, so the upper-case "C.hex" sorts before "a.hex".
  EXPECT_EQ(reader.list(dir.string() + "/"), (std::vector<std::string>{"C.hex", "a.hex", "b.hex"}));
  EXPECT_EQ(reader.list((dir / "missing").string() + "/"), std::vector<std::string>{});
  // The modification time becomes a mark of the letter byte 0x40, then day 15, month 3 and
  // two-digit year 24.
  EXPECT_EQ(reader.dateMark((dir / "a.hex").string()), (TVersionMark{0x40, 15, 3, 24}));
  EXPECT_EQ(reader.dateMark((dir / "missing.hex").string()), kNoMark);
  fs::remove_all(dir);
}

// A unit of firmware 240312A.
TDeviceHead Unit(int firmwareState, uint8_t runMark, TVersionMark mark = {'A', 12, 3, 24}) {
  // The table is filled with 0xFF first, so every byte not set here reads as unmarked. Only the
  // version mark and the run mark are then written.
  TDeviceHead head;
  head.tableState = TABLE_VALID;
  head.firmwareState = firmwareState;
  std::memset(head.hwTable, 0xFF, sizeof head.hwTable);
  std::memcpy(head.hwTable + HWT_VERSION_MARK, mark.data(), mark.size());
  head.hwTable[HWT_RUN_MARK] = runMark;
  return head;
}

TEST(AutoUploadWanted, OnlyALaterFileOrAnUnsoundUnitIsUploaded) {
  // The mark order is letter, day, month, two-digit year. The later mark differs only in its
  // letter, B after A on the same day.
  const TVersionMark same = {'A', 12, 3, 24}, later = {'B', 12, 3, 24}, earlier = {'A', 1, 1, 24};
  struct {
    const char* what;
    TVersionMark file;
    TDeviceHead head;
    bool autoUpload;
    bool wanted;
  } cases[] = {
      {"the same mark", same, Unit(FIRMWARE_CORRECT, 0xA5), true, false},
      {"a later file", later, Unit(FIRMWARE_CORRECT, 0xA5), true, true},
      {"an earlier file", earlier, Unit(FIRMWARE_CORRECT, 0xA5), true, false},
      {"a later file without the operator's leave", later, Unit(FIRMWARE_CORRECT, 0xA5), false, false},
      {"an empty unit", earlier, Unit(FIRMWARE_EMPTY, 0xFF, kNoMark), true, true},
      {"a unit whose firmware did not start", same, Unit(FIRMWARE_CORRECT, 0x00), true, true},
      {"a corrupted table", same, Unit(FIRMWARE_BAD_PROG_TIME, 0xA5), true, true},
      {"a unit without a mark", earlier, Unit(FIRMWARE_CORRECT, 0xA5, {'A', 0xFF, 3, 24}), true, true},
      {"a file without a mark", kNoMark, Unit(FIRMWARE_EMPTY, 0xFF, kNoMark), true, false},
      {"a file with one unmarked byte", TVersionMark{'B', 12, 0xFF, 24}, Unit(FIRMWARE_EMPTY, 0xFF), true, false},
      {"a file dated, not named", TVersionMark{0x40, 13, 3, 24}, Unit(FIRMWARE_CORRECT, 0xA5), true, true},
  };
  // The cases show that a sound unit is uploaded only when the file's mark is later and autoUpload
  // is set. An empty unit, a run mark of 0x00, a bad programming state or an unmarked byte in the
  // unit's mark also asks for an upload. A file whose mark has any 0xFF byte is never uploaded. A
  // dated file counts by its date, so the 13th beats the unit's 12th.
  for (const auto& c : cases) EXPECT_EQ(AutoUploadWanted(c.file, c.head, c.autoUpload), c.wanted) << c.what;
}

}  // namespace
