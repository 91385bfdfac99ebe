#pragma once
// What the operator reads in the window: its caption, the captions of its
// controls, the status line's and the step text's words, the test row's
// answers and the message boxes. Kept letter for letter, misspellings,
// spacing and all ("succesfully", "informations", "procces", "bussy"):
// operators know the window by sight, their written instructions quote its
// captions, and the settings file is named after the program. Do not correct
// them. The texts the window shares with the CLI are the presenter's
// (presenter/operator_texts.h), the running step's and a failed job's are the
// job's (link/job_texts.h), the unit's panel is the device layer's
// (device/head_texts.h). The window's own later additions (the result panel,
// History, the line rate, F11) live beside the code that shows them.

namespace window_text {

// ---- the window's caption (and the settings file's name) ----
inline constexpr char kProgramName[] = "Rarivaze RIZAVAZI";
inline constexpr char kProgramVersion[] = "2.2";
inline constexpr char kCaptionRevision[] = " REV ";
inline constexpr char kCaptionBuild[] = "      /build:";
inline constexpr char kCaptionIncluded[] = "      (included: ";
inline constexpr char kCaptionFuseTester[] = " FUSE TESTER       /build:";
inline constexpr char kCaptionNonVerify[] = " <non verify>";

// ---- captions of the controls as designed ----
inline constexpr char kHexFileLabel[] = "HEX File:";
inline constexpr char kOpenFile[] = "Open File";
inline constexpr char kFromExe[] = "from EXE";
inline constexpr char kUploadF11[] = "Upload (F11)";
inline constexpr char kConnect[] = "Connect";
inline constexpr char kAutoDisconnect[] = "Automatic disconnect after succesfully upload";
inline constexpr char kInfo[] = "Info";
inline constexpr char kCreateSpecialUpdater[] = "Create special updater";
inline constexpr char kTunnelTest[] = "Test1";
inline constexpr char kAuto[] = "AUTO";
inline constexpr char kAutoUpload[] = "Automatic upload of later HEX in Auto mode";
inline constexpr char kDownload[] = "Download";
inline constexpr char kStoreByte[] = "ST";
inline constexpr char kLoadByte[] = "LD";
inline constexpr char kEepromInfo[] = "eeprom ";
inline constexpr char kEeRead[] = "ER";
inline constexpr char kEeWrite[] = "EW";
inline constexpr char kCreateList[] = "create list";
// The instructions of the updater and the fuse tester.
inline constexpr char kStep1[] = "1) Connect ignition (serial cable) & Power off";
inline constexpr char kStep2[] = "2) Set used COM port";
inline constexpr char kStep3[] = "3) Press upload button";
inline constexpr char kStep4[] = "4) Power on";
// The hardware group.
inline constexpr char kHardwareGroup[] = "Hardware informations";
inline constexpr char kProcessorType[] = "Processor type:";
inline constexpr char kCustomerVersion[] = "Customer version:";
inline constexpr char kHwKey[] = "HW Key:";
inline constexpr char kBootloaderLength[] = "Bootloader length:";
inline constexpr char kBootloaderVersion[] = "Bootloader version:";
// The firmware group.
inline constexpr char kFirmwareGroup[] = "Firmware informations";
inline constexpr char kFirmwareInfo[] = "Firmware info";
inline constexpr char kBootingFlag[] = "Booting flag:";
inline constexpr char kSerialNumber[] = "Serial number:";
inline constexpr char kTimeOfLastProg[] = "Time of last prog.:";
inline constexpr char kTimeVerOfHex[] = "Time/Ver of HEX:";
inline constexpr char kNote[] = "Note:";

// ---- captions that follow the connection ----
inline constexpr char kDisconnect[] = "Disconnect";
inline constexpr char kUpload[] = "Upload";
inline constexpr char kTest[] = "Test";
inline constexpr char kStep3Test[] = "3)Press Test button";

// ---- the port list (printf formats with the COM number) ----
inline constexpr char kPortItem[] = "COM%i";
inline constexpr char kAbsentPortItem[] = "(COM%i-n/a)";

// ---- the status line and the step text ----
inline constexpr char kCantOpenFile[] = "Can't open file !";
inline constexpr char kPortDismounted[] = "COM port dismounted";
inline constexpr char kWaitingForConnection[] = "Waiting for connection...";
inline constexpr char kPowerOffOn[] = "Power off/on the ignition !";

// ---- LD's answer in the data field ----
inline constexpr char kBusy[] = "bussy";
inline constexpr char kNotConnected[] = "ncon";

// ---- message boxes: captions and texts ----
inline constexpr char kWarning[] = "Warning";
inline constexpr char kError[] = "Error";
inline constexpr char kDisconnectQuestion[] = "Connection is in procces...\nAre you sure to disconnect now ?";
inline constexpr char kFileNameTooLong[] = "File name is too long (at most 255 characters) !";

}  // namespace window_text
