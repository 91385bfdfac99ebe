// Firmware naming against the hardware catalogue, version marks, display
// texts and the station file.

#include <gtest/gtest.h>

#include <cstring>
#include <sys/time.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "device/firmware_name.h"
#include "device/hw_catalogue.h"
#include "device/station_file.h"
#include "device/unit_texts.h"
#include "device/version_mark.h"

namespace fs = std::filesystem;

namespace {

// One file-name check: the path handed to IdentifyHardware, the unit's hardware key and customer
// code, and the NAME_ flags expected back.
struct TNameCase {
  const char* path;
  uint16_t key;
  uint8_t customer;
  int flags;
};

// The rows give the matching rules. Names compare without case, and a listed name must end at a
// separator or the end, so v811 fails against v81 while a '-' after holmet passes. The name must
// follow the mark's '_' or a directory separator, so 240315Aholmet fails, and a name only in a
// directory does not count. A customer letter must agree with the unit's customer, and
// bootloader-style names are flagged instead of matched.
TEST(IdentifyHardware, FlagsOfFileNames) {
  const TNameCase cases[] = {
      {"/fw/240315A_holmet2_v81_B.hex", 0x0085, 201, 0},
      {"/fw/240315A_holmet2_v81_B.hex", 0x0085, 202, NAME_WRONG_CUSTOMER},
      {"/fw/240315A_holmet2_v81_B.hex", 0x0086, 201, NAME_WRONG_HARDWARE},
      {"/fw/240315A_holmet2_v91.hex", 0x0085, 7, 0},  // no customer letter: any customer
      {"/fw/240315A_holmet2_v811.hex", 0x0085, 0, NAME_WRONG_HARDWARE},
      {"/fw/240315A_HOLMET2_V81.HEX", 0x0085, 0, 0},
      {"/fw/bootloader_m128.hex", 0x0085, 0, NAME_BOOTLOADER},
      {"C:\\fw\\BootLoader_m128.hex", 0x0085, 0, NAME_BOOTLOADER},
      {"/fw/bl128w_holmet2_v81.hex", 0x0085, 0, NAME_BOOTLOADER},
      {"/fw/holmet2_v81/240315A_other.hex", 0x0085, 0, NAME_WRONG_HARDWARE},
      {"/fw/240315A_brisca_2008_v306_HW2.hex", 0x5306, 0, 0},
      {"/fw/240315A_other.hex", 0x5306, 0, NAME_WRONG_HARDWARE},  // the empty last list name matches nothing
      {"/fw/240315A_holmet-x.hex", 0x0067, 0, 0},
      {"/fw/240315Aholmet.hex", 0x0067, 0, NAME_WRONG_HARDWARE},
      {"/fw/holmet2_v81.hex", 0x0085, 0, 0},  // the directory separator may precede the name
      {"/fw/240315A_holmet2_v81_B.hex", 0x0085, 255, NAME_WRONG_CUSTOMER},  // the updater builder's customer
      {"/fw/240315A_MirvoPC.hex", 0xFE01, 0, 0},
      {"/fw/240315A_unknown ignition.hex", 0x1234, 0, 0},
  };
  for (const TNameCase& c : cases) {
    TDeviceHead head;
    EXPECT_EQ(IdentifyHardware(head, c.key, c.customer, nullptr, c.path), c.flags) << c.path << " key " << c.key;
    EXPECT_EQ(head.hwCustomer, c.customer);
  }
}

// A file mark older than the unit's mark sets NAME_OLDER, and the bit combines with the name
// flags, as the v86 row shows. The path that does not exist yields kNoMark, which counts as older
// than any unit mark.
TEST(IdentifyHardware, OlderThanTheUnit) {
  const TVersionMark unit240316 = {'A', 16, 3, 24};
  struct {
    const char* path;
    TVersionMark unit;
    int flags;
  } cases[] = {
      {"/fw/240315A_holmet2_v81.hex", unit240316, NAME_OLDER},
      {"/fw/240316A_holmet2_v81.hex", unit240316, 0},
      {"/fw/240316A+holmet2_v81.hex", unit240316, 0},
      {"/fw/240316B_holmet2_v81.hex", {0xC1, 16, 3, 24}, NAME_OLDER},  // the '+' version is newer
      {"/fw/240315A_holmet2_v81.hex", kNoMark, 0},                      // an unmarked unit is never newer
      {"/fw/no/such/holmet2_v81.hex", unit240316, NAME_OLDER},          // no mark and no file date
      {"/fw/240315A_holmet2_v86.hex", unit240316, NAME_OLDER | NAME_WRONG_HARDWARE},
  };
  for (const auto& c : cases) {
    TDeviceHead head;
    EXPECT_EQ(IdentifyHardware(head, 0x0085, 0, &c.unit, c.path), c.flags) << c.path;
  }
}

// Without a path the call returns no flags and only fills the catalogue name, the ';'-separated
// list of accepted names and the customer. Keys outside the catalogue get generic texts: 0x1234
// and 0x7FFF read as an unknown ignition, 0x8000 as an unknown device.
TEST(IdentifyHardware, NamesOfKeys) {
  struct {
    uint16_t key;
    const char* name;
    const char* list;
  } cases[] = {
      {0x0085, "holmet2", "holmet2_v81;holmet2_v91"},
      {0x0067, "holmet", "holmet"},
      {0x1105, "Kesto3", "Kesto3_v104"},
      {0x4283, "brisca_2007_PeakRun (both old and light)", "peakrun"},
      {0x5306, "brisca_2008/12 HW2, 4 channel",
       "brisca_12_v309_HW2;brisca_2008_v305_HW2;brisca_2008_v306_HW2;brisca_2008_v307_HW2;"},
      {0x7000, "QELX4_SAMC_01", "QELX4_SAM"},
      {0x1234, "unknown ignition", "unknown ignition"},
      {0x7FFF, "unknown ignition", "unknown ignition"},
      {0x8000, "unknown device", "unknown device"},
      {0xFE01, "Vandrel - KMxx Tester", "MirvoPC"},
  };
  for (const auto& c : cases) {
    TDeviceHead head;
    EXPECT_EQ(IdentifyHardware(head, c.key, 3, nullptr, nullptr), 0);
    EXPECT_STREQ(head.hwName, c.name) << c.key;
    EXPECT_STREQ(head.hwNameList, c.list) << c.key;
    EXPECT_EQ(head.hwCustomer, 3);
  }
}

// A null list accepts any file. A directory may hold the key number, but the listed name has to be
// in the file name itself.
TEST(MatchHexName, DirectoryNameIsNotAMatch) {
  EXPECT_EQ(MatchHexName("/share/holmet2_v81/240315A_x.hex", "holmet2_v81", 0), NAME_WRONG_HARDWARE);
  EXPECT_EQ(MatchHexName("C:\\share\\holmet2_v81\\240315A_x.hex", "holmet2_v81", 0), NAME_WRONG_HARDWARE);
  EXPECT_EQ(MatchHexName("/share/0085/240315A_holmet2_v81.hex", "holmet2_v81;holmet2_v91", 0), 0);
  EXPECT_EQ(MatchHexName("anything.hex", nullptr, 0), 0);
  // Only the first listed name found is judged.
  EXPECT_EQ(MatchHexName("240315A_holmet (328PB-16MHz).hex", "holmet;holmet (328PB-16MHz)", 0), NAME_WRONG_HARDWARE);
}

// Only a single character after the last underscore, before the extension or at the end, counts.
// Digits give their value, and letters give codes without regard to case (B or b 201, C 202, Z
// 225). A longer part, '#' or no underscore gives -1.
TEST(CustomerOfName, Codes) {
  struct {
    const char* name;
    int code;
  } cases[] = {
      {"240315A_holmet2_v81_B.hex", 201}, {"240315A_holmet2_v81_b.hex", 201}, {"x_holmet2_v81.hex", -1},
      {"x_7.hex", 7},                     {"x_Z.mot", 225},                    {"x_#.hex", -1},
      {"_B", 201},                        {"B.hex", -1},                       {"a.b_C.hex", 202},
  };
  for (const auto& c : cases) EXPECT_EQ(CustomerOfName(c.name), c.code) << c.name;
}

// A mark is six digits of year, month and day followed by a letter, stored as letter, day, month,
// year. A '+' sets bit 7 (0xC1 for A). A year below 6, month 13, day 32, a letter below 'A' or a
// missing letter yields the fallback argument.
TEST(VersionMark, MarkOfText) {
  struct {
    const char* text;
    TVersionMark mark;
  } cases[] = {
      {"240315A_holmet2_v81.hex", {'A', 15, 3, 24}},
      {"240315A+holmet2_v81.hex", {0xC1, 15, 3, 24}},
      {"080809a_x.hex", {'a', 9, 8, 8}},
      {"060101A", {'A', 1, 1, 6}},
      {"071301A_x.hex", kNoMark},  // month 13
      {"051231A_x.hex", kNoMark},  // year 5
      {"240332A_x.hex", kNoMark},
      {"240315@_x.hex", kNoMark},  // letter below 'A'
      {"240315", kNoMark},
      {"holmet2_v81.hex", kNoMark},
  };
  for (const auto& c : cases) EXPECT_EQ(MarkOfText(c.text, kNoMark), c.mark) << c.text;
}

class MarkOfFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("rizavazi_mark_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Writes a one-record hex file and sets both its access and modification times with utimes, so
  // MarkOfFile's date fallback sees a known day.
  std::string MakeFile(const std::string& name, time_t modified) {
    const fs::path path = dir_ / name;
    std::ofstream(path) << ":00000001FF\n";
    const struct timeval times[2] = {{modified, 0}, {modified, 0}};
    utimes(path.c_str(), times);
    return path.string();
  }
  fs::path dir_;
};

// A valid name mark wins. Otherwise the modification date is used with letter 0x40, so 2023-06-07
// becomes {0x40, 7, 6, 23}. A text argument holding a valid mark comes first, as 240101C+ gives
// {0xC3, 1, 1, 24}, and a missing file gives kNoMark.
TEST_F(MarkOfFileTest, NameBeforeFileDate) {
  const time_t june7th2023 = 1686139200;  // 2023-06-07 12:00 UTC
  const std::string named = MakeFile("240315B_holmet2_v81.hex", june7th2023);
  const std::string unnamed = MakeFile("071301A_holmet2_v81.hex", june7th2023);
  EXPECT_EQ(MarkOfFile(named.c_str(), nullptr), (TVersionMark{'B', 15, 3, 24}));
  EXPECT_EQ(MarkOfFile(unnamed.c_str(), nullptr), (TVersionMark{0x40, 7, 6, 23}));
  EXPECT_EQ(MarkOfFile(unnamed.c_str(), "240101C+updater"), (TVersionMark{0xC3, 1, 1, 24}));
  EXPECT_EQ(MarkOfFile(unnamed.c_str(), "short"), (TVersionMark{0x40, 7, 6, 23}));  // short text: the name
  EXPECT_EQ(MarkOfFile((dir_ / "gone.hex").c_str(), nullptr), kNoMark);

  // An updater's own firmware has no file date to fall back on.
  EXPECT_EQ(MarkOfFile(unnamed.c_str(), nullptr, TDateFallback::NONE), kNoMark);
  EXPECT_EQ(MarkOfFile(named.c_str(), nullptr, TDateFallback::NONE), (TVersionMark{'B', 15, 3, 24}));
}

// Marks order by year, month and day, then by letter, and A with the '+' bit ranks above B.
// kNoMark is older than any mark. Each row is checked both ways, so swapping the arguments must
// negate the result.
TEST(VersionMark, CompareMarks) {
  struct {
    TVersionMark a, b;
    int result;
  } cases[] = {
      {{'A' | 0x80, 15, 3, 24}, {'B', 15, 3, 24}, 1},
      {{'B', 15, 3, 24}, {'A', 15, 3, 24}, 1},
      {{'A', 15, 3, 24}, {'A', 15, 3, 24}, 0},
      {{'Z', 31, 12, 23}, {'A', 1, 1, 24}, -1},
      {{'A', 1, 4, 24}, {'Z', 31, 3, 24}, 1},
      {{'A', 16, 3, 24}, {'Z', 15, 3, 24}, 1},
      {kNoMark, {'A', 15, 3, 24}, -1},
      {{'A', 15, 3, 24}, kNoMark, 1},
      {kNoMark, kNoMark, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareMarks(c.a, c.b), c.result);
    EXPECT_EQ(CompareMarks(c.b, c.a), -c.result);
  }
}

// FormatSerial prints bytes 7 to 5 as year, month and day, bytes 4 to 2 as hours, minutes and
// seconds, then byte 1 as three decimals and byte 0 as two hex digits. For example, {0x5A, 3, 7,
// 9, 14, 15, 3, 24} prints 240315-140907-0035a. A year byte of 0xFF prints none here and in
// FormatMark.
TEST(UnitTexts, SerialAndMark) {
  EXPECT_EQ(FormatSerial({0x5A, 3, 7, 9, 14, 15, 3, 24}), "240315-140907-0035a");
  EXPECT_EQ(FormatSerial({0x00, 249, 59, 59, 23, 31, 12, 99}), "991231-235959-24900");
  EXPECT_EQ(FormatSerial({1, 2, 3, 4, 5, 6, 7, 0xFF}), "none");
  EXPECT_EQ(FormatMark({'A' | 0x80, 15, 3, 24}), "240315A+");
  EXPECT_EQ(FormatMark({'B', 15, 3, 24}), "240315B_");
  EXPECT_EQ(FormatMark({0x40, 7, 6, 23}), "230607@_");
  EXPECT_EQ(FormatMark({'A', 15, 3, 0xFF}), "none");
}

// FormatTime uses the process zone, so TZ is set and tzset called before each check: 1710511747 is
// 14:09:07 in UTC and 15:09:07 one hour east. The failing checks are not fatal, so the old TZ is
// always restored, or removed if it was unset.
TEST(UnitTexts, TimeFollowsTheProcessZone) {
  const char* saved = std::getenv("TZ");
  const std::string restore = saved ? saved : "";
  setenv("TZ", "UTC0", 1);
  tzset();
  EXPECT_EQ(FormatTime(1710511747u), "15.03.2024-14:09:07");
  EXPECT_EQ(FormatTime(0xFFFFFFFFu), "none");
  setenv("TZ", "CET-1", 1);
  tzset();
  EXPECT_EQ(FormatTime(1710511747u), "15.03.2024-15:09:07");
  if (saved) setenv("TZ", restore.c_str(), 1); else unsetenv("TZ");
  tzset();
}

class StationFileTest : public ::testing::Test {
 protected:
  // Points RIZAVAZI_HOME at a per-process temporary directory, where StationFilePath then looks.
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("rizavazi_station_" + std::to_string(::getpid()));
    fs::create_directories(home_);
    setenv("RIZAVAZI_HOME", home_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(home_); }
  fs::path home_;
};

// A PC number from 1 to 249 is returned wherever it stands, even after spaces or before
// LAMP_QUIVER. Any other PC number gives 251, and LAMP_QUIVER alone gives 250. A lowercase marker,
// PC without digits or an empty file gives 0. Each row is read through the file and through
// StationNumberOfText, which must agree.
TEST_F(StationFileTest, Numbers) {
  EXPECT_EQ(StationFilePath(), home_ / "test_tavrel.txt");
  EXPECT_EQ(ReadStationNumber(), 0);  // no file
  struct {
    const char* content;
    int value;
  } cases[] = {
      {"LAMP_QUIVER\nPC7\n", 7},
      {"LAMP_QUIVER\nPC300\n", 251},
      {"LAMP_QUIVER\n", 250},
      {"LAMP_QUIVER", 250},
      {"PC0\n", 251},
      {"PC-3\n", 251},
      {"PC249\n", 249},
      {"PC250\n", 251},
      {"PC12\nLAMP_QUIVER\n", 12},
      {"LAMP_QUIVER\r\nPC7\r\n", 7},
      {"LAMP_QUIVER\r\n", 250},
      {"station PC 42 line\n", 42},
      {"PCx\n", 0},
      {"lamp_quiver\n", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    std::ofstream(StationFilePath(), std::ios::binary | std::ios::trunc) << c.content;
    EXPECT_EQ(ReadStationNumber(), c.value) << c.content;
    EXPECT_EQ(StationNumberOfText(c.content, std::strlen(c.content)), c.value) << c.content;
  }
}

}  // namespace
