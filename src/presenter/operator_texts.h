#pragma once
// What the window's status line and the CLI tell the operator after a head
// read and at a job's end. Kept letter for letter, misspellings and all
// ("succesfully"): operators know them by sight, scripts match the CLI's
// lines, and the production record has stored them. Do not correct them;
// the result panel's next-step line and a job's detail are where more is
// said. The texts of the running steps and of a failed job are the job's
// own (link/job_texts.h).

namespace operator_text {

// ---- after a head read ----
inline constexpr char kConnected[] = "Ignition connected";
inline constexpr char kConnectedOk[] = "Ignition connected - OK";
inline constexpr char kNotLocked[] = "Ignition connected - NOT LOCKED";
inline constexpr char kFuseJtagOrBod[] = "Ignition connected - Fuse JTAG or BOD error";
inline constexpr char kFuseError[] = "Ignition connected - Fuse error";

// ---- a job that ended well ----
inline constexpr char kUploaded[] = "HEX succesfully uploaded";
inline constexpr char kStored[] = "HEX succesfully stored";
inline constexpr char kEeStored[] = "EE data (BIN) succesfully stored";
inline constexpr char kEeUploaded[] = "EE data (BIN) succesfully uploaded";

// ---- a job that did not run or did not end ----
inline constexpr char kUploadCancelled[] = "Upload cancelled";
inline constexpr char kTimeout[] = "Timeout operation";
// The channel's worker thread could not be started.
inline constexpr char kWorkerNotStarted[] = "intrenal error #1";

}  // namespace operator_text
