/*
 * Maps each hardware key to a display name and to the semicolon-separated names that a firmware
 * file for it may carry. FindHardwareRow searches the fixed table row by row. HardwareNamesOf
 * builds both names for any key, known or not. IdentifyHardware writes them into the head and,
 * when given a file path, rates that file against the unit's version mark, accepted names and
 * customer.
 */
#include "device/hw_catalogue.h"

#include <cstdio>
#include <cstring>

#include "device/firmware_name.h"

namespace {

const THardwareRow kCatalogue[] = {
    {0x0011, "Brisca_19_ATtiny", nullptr},
    {0x0048, "Kesto3", "Kesto3_v48"},
    {0x0064, "orvenka (version ATmega32)", "orvenka"},
    {0x0067, "holmet", nullptr},
    {0x0085, "holmet2", "holmet2_v81;holmet2_v91"},
    {0x0086, "holmet2_race", "holmet2_race_v81;holmet2_race_v86"},
    {0x0099, "holmet1_race", "holmet1_race_v99;holmet1_race_v106"},
    {0x009A, "holmet_SM8", nullptr},
    {0x009B, "holmet1_race_mod1", "holmet1_race_v99;holmet1_race_v106"},
    {0x0105, "holmet2", "holmet2_v105;holmet2_at1284_v91"},
    {0x0109, "holmet", nullptr},
    {0x0110, "holmet_Tosk", nullptr},
    {0x0111, "holmet (328PB-16MHz)", "holmet;holmet (328PB-16MHz)"},
    {0x1077, "holmet2_race", "holmet2_race_v107"},
    {0x1080, "QELX4_v80", nullptr},
    {0x1088, "QELX4", "QELX4;Lurex_Sim1"},
    {0x1093, "HOLMET4", nullptr},
    {0x1094, "brisca_2007_1channel", "brisca_2007_1kanal"},
    {0x1095, "brisca_2007_v83_pelle", nullptr},
    {0x1104, "Kesto3", "Kesto3_v104"},
    {0x1105, "Kesto3", "Kesto3_v104"},
    {0x4043, "brisca_05", "lum05"},
    {0x4069, "KWX", "brisca_2007_v069"},
    {0x4083, "brisca_2007", nullptr},
    {0x4084, "Harbek", nullptr},
    {0x4089, "morello", nullptr},
    {0x408A, "solt_drive_R2010", nullptr},
    {0x408B, "solt_drive_R_07", nullptr},
    {0x4183, "brisca_2007_MX", nullptr},
    {0x4283, "brisca_2007_PeakRun (both old and light)", "peakrun"},
    {0x4383, "brisca_2007_PeakRun (old HW)", "peakrun"},
    {0x4483, "brisca_2007_PeakRun (light HW)", "peakrun"},
    {0x4583, "brisca_2007_PeakRun (capacitance)", "peakrun_kapacitni"},
    {0x5305, "brisca_2008", nullptr},
    {0x5306, "brisca_2008/12 HW2, 4 channel",
     "brisca_12_v309_HW2;brisca_2008_v305_HW2;brisca_2008_v306_HW2;brisca_2008_v307_HW2;"},
    {0x5307, "brisca_2008/12, 1 channel (CDI)", "brisca_2008_1kanal;Brisca_12_v308_1kanal;Brisca_12_v309_1kanal"},
    {0x5308, "SoltDrive", "SoltDrive"},
    {0x5309, "brisca_2008/12, 1 channel (TCI)", "brisca_2008_1kanal;Brisca_12_v308_1kanal;Brisca_12_v309_1kanal"},
    {0x5310, "Brisca_19_OBD", nullptr},
    {0x6000, "(Microchip) dsPICDEM 28pin demo board", nullptr},
    {0x6002, "OVNA", nullptr},
    {0x6003, "OVNA_Lite", nullptr},
    {0x7000, "QELX4_SAMC_01", "QELX4_SAM"},
    {0xFE01, "Vandrel - KMxx Tester", "MirvoPC"},
};

// snprintf cuts a text that is longer than the field and always ends it with a NUL.
void CopyText(char* to, size_t size, const std::string& text) { std::snprintf(to, size, "%s", text.c_str()); }


}  // namespace

const THardwareRow* FindHardwareRow(uint16_t key) {
  // Linear search; the first row with the key is returned.
  for (const THardwareRow& row : kCatalogue)
    if (row.key == key) return &row;
  return nullptr;
}

THardwareNames HardwareNamesOf(uint16_t key) {
  THardwareNames names;
  // An unknown key is named by its range alone: 0x8000 and up is "unknown device", anything below
  // is "unknown ignition". A known key such as 0xFE01 keeps its row's name.
  names.name = key >= HW_KEY_OTHER_DEVICES ? "unknown device" : "unknown ignition";
  if (const THardwareRow* row = FindHardwareRow(key)) {
    names.name = row->name;
    if (row->nameList) names.nameList = row->nameList;
  }
  // A row without a name list, and every unknown key, accepts files under the display name alone.
  if (names.nameList.empty()) names.nameList = names.name;
  return names;
}

int IdentifyHardware(TDeviceHead& head, uint16_t key, uint8_t customer, const TVersionMark* unitMark,
                     const char* filePath, TDateFallback fallback) {
  head.hwCustomer = customer;
  const THardwareNames names = HardwareNamesOf(key);
  CopyText(head.hwName, sizeof head.hwName, names.name);
  CopyText(head.hwNameList, sizeof head.hwNameList, names.nameList);
  // Without a file, only the head's names and customer are set and no flags are computed.
  if (!filePath) return 0;

  int flags = 0;
  // NAME_OLDER needs a unit mark that is not the no-mark value and that CompareMarks places above
  // the mark taken from the file, whose date may stand in only when the fallback allows it.
  if (unitMark && !IsNoMark(*unitMark) && CompareMarks(*unitMark, MarkOfFile(filePath, nullptr, fallback)) > 0)
    flags |= NAME_OLDER;
  // The name flags come from matching the file's last path component against the accepted names
  // and the customer. They are added to any NAME_OLDER bit.
  flags |= MatchHexNameWithPath(LastPathComponent(filePath), filePath, names.nameList.c_str(), customer);
  return flags;
}
