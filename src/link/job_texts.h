#pragma once
// What the operator reads of a job: the step shown while it runs and the
// message a failed job ends with. Kept letter for letter, misspellings and
// all ("comunication", "lodaing", "Veryfying", "repeatly", "PROPABLY"):
// operators on the line know them by sight, scripts match them, and the
// production record has stored them for years. Do not correct them; add a
// second line (the job's detail) where the operator needs more.

namespace job_text {

// ---- the running step (the progress line's text) ----
inline constexpr char kConnecting[] = "Connecting ZEK";
inline constexpr char kReadHead[] = "Read Head";
inline constexpr char kLoadHex[] = "Load HEX";
inline constexpr char kLockBootSign[] = "Lock sign of BOOT";
inline constexpr char kUploading[] = "Uploading firmware";
inline constexpr char kVerifying[] = "Veryfying firmware";
inline constexpr char kLockProcessor[] = "LOCK processor";
inline constexpr char kFinishBoot[] = "Finish BOOT";
inline constexpr char kDownloading[] = "Downloading data";
inline constexpr char kStoreHex[] = "Store HEX";
inline constexpr char kStoreBin[] = "Store BIN";

// ---- a failed job's message ----
inline constexpr char kReadHeadFailed[] = "Read Head - comunication failed...";
// The head read's verdict on a bootloader that differs from every reference;
// the head itself was read whole before it.
inline constexpr char kBootloaderVerifyFail[] = "BOOTLOADER verify FAIL";
inline constexpr char kHexLoadFailed[] = "HEX lodaing - failed...";
inline constexpr char kBootLockFailed[] = "Boot Lock - comunication failed, UNFINISHED...";
inline constexpr char kUploadFailed[] = "Uploading - comunication failed, UNFINISHED...";
inline constexpr char kVerifyFailed[] = "Verifying - comunication failed, UNFINISHED...";
inline constexpr char kVerifyMismatch[] = "Verifying - doesn't match (repeatly), UNFINISHED...";
inline constexpr char kLockFusesFailed[] = "Locking fuses - comunication failed, UNFINISHED...";
inline constexpr char kFinishFailed[] = "Finish - comunication failed, PROPABLY UNFINISHED...";
inline constexpr char kDownloadFailed[] = "Downloading - comunication failed...";
inline constexpr char kStoreHexFailed[] = "Storing HEX file - storing failed...";
inline constexpr char kEeReadFailed[] = "Downloading EE - comunication failed...";
inline constexpr char kEeWriteFailed[] = "Uploading EE - comunication failed...";
inline constexpr char kStoreBinFailed[] = "Storing BIN file - storing failed...";
inline constexpr char kLoadBinFailed[] = "Loading BIN file - failed...";
inline constexpr char kPortGone[] = "COM port dismounted";
inline constexpr char kBrokenOff[] = "Running process broken";
inline constexpr char kDeathlock[] = "Deathlock - com thread closing failed";

// ---- this tool's own additions, kept as stable as the ones above ----
inline constexpr char kEeRangeOutside[] = "EE range - empty or outside the EEPROM...";
inline constexpr char kOtherUnit[] = "Another unit - nothing written...";
inline constexpr char kConnectionLost[] = "Connection lost - the unit stopped answering...";

}  // namespace job_text
