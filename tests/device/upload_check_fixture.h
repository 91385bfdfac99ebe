#pragma once
// The unit and the firmware names the checks before an upload are tested
// with, and the texts they answer with: one holmet2 unit of customer 'B' with
// firmware 240316A, and files that suit it or differ in one way each.

#include <cstdint>
#include <cstring>

#include "device/hw_table.h"
#include "core/device_head.h"

namespace upload_check_fixture {

inline const char* const kGood = "/fw/240320A_holmet2_v81_B.hex";
inline const char* const kOlder = "/fw/240315A_holmet2_v81_B.hex";
inline const char* const kWrongHwOlder = "/fw/240315A_holmet2_v86.hex";
inline const char* const kWrongCustomer = "/fw/240320A_holmet2_v81_C.hex";
inline const char* const kBootloader = "/fw/Bootloader_m128.hex";

inline const char* const kAskBoot = "Name of HEX is bootloader !!!\nProgram anyway ???";
inline const char* const kAskHw = "Name of HEX doesn't correspond HW Key !!!\nProgram anyway ???";
inline const char* const kAskCustomer =
    "Customer subversion of HEX doesn't correspond HW customer subversion !!!\nProgram anyway ???";
inline const char* const kAskOlder = "You tray to upload an older version of HEX !!!\nProgram anyway ???";
inline const char* const kRefuseBoot = "Name of HEX is bootloader !!!\nPrograming disabled !!!";
inline const char* const kRefuseHw = "Hardware doesn't correspond to this updater !!!\nPrograming disabled !!!";
inline const char* const kRefuseCustomer =
    "Hardware customer version doesn't correspond to this updater !!!\nPrograming disabled !!!";
inline const char* const kRefuseLock = "Ignition NOT Locked, programming disabled !";
inline const char* const kRefuseFuse = "Ignition FUSE error, programming disabled !";

// The unit; runMark 0xA5 says its firmware has run.
inline TDeviceHead Unit(uint8_t runMark, uint8_t locked, uint8_t fuseErrors) {
  TDeviceHead head;
  head.hwKey = 0x0085;
  head.customer = 201;
  head.tableState = TABLE_VALID;
  head.firmwareState = FIRMWARE_CORRECT;
  std::memset(head.hwTable, 0xFF, sizeof head.hwTable);
  const uint8_t mark[] = {'A', 16, 3, 24};
  std::memcpy(head.hwTable + HWT_VERSION_MARK, mark, sizeof mark);
  head.hwTable[HWT_RUN_MARK] = runMark;
  head.locked = locked;
  head.fuseErrors = fuseErrors;
  return head;
}

}  // namespace upload_check_fixture
