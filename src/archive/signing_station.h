#pragma once
// The station's side of signed firmware: whether it uploads only signed files
// (its policy), which keys it trusts, and the check of a firmware file on disk
// or of the entry a special updater carries. The decision itself is
// firmware_signature.h; this file finds its inputs.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/firmware_signature.h"
#include "archive/qaven.h"
#include "device/firmware_directory.h"
#include "image/firmware_source.h"

// The updater's entry that holds the .sig of its firmware. A name without
// ".hex", ".mot" or ".exe", so that a reader of updaters that knows nothing of
// signatures passes over it.
inline constexpr char kSignatureEntry[] = "SIGNATURE";

// The settings file of the normal program, in ConfigDirectory().
inline constexpr char kSettingsFileName[] = "_Rarivaze RIZAVAZI_v2.2.ini";

// Where the station keeps what it trusts: `settingsDir`/trusted (the user's)
// and `systemDir`/trusted with `systemDir`/policy (the machine's, which no
// user setting loosens).
struct TStationPlaces {
  std::filesystem::path settingsDir;
  std::filesystem::path systemDir;
};
// ConfigDirectory() and /etc/rizavazi.
TStationPlaces ThisStationPlaces();

struct TSigningPolicy {
  bool requireSigned = false;
  std::string source;  // what switched it on, for the operator: "RIZAVAZI_REQUIRE_SIGNED=1", a file; else ""
};
using TVariableLookup = std::function<std::optional<std::string>(const char* name)>;

// The policy from, in this order, `systemDir`/policy (RequireSigned=1; a
// policy file that exists but cannot be read counts as on), the environment
// (RIZAVAZI_REQUIRE_SIGNED=1) and the settings file (RequireSigned=1 in
// [BOOTLOADER]). Any of them switches it on; none switches it off.
TSigningPolicy ReadSigningPolicy(const TStationPlaces& places, const std::filesystem::path& settingsFile,
                                 const TVariableLookup& environment);
// The process's own environment.
TSigningPolicy ThisSigningPolicy(const TStationPlaces& places, const std::filesystem::path& settingsFile);

// The trusted keys of both places; `besideDirectory` (the firmware's own,
// empty for none) adds the keys found there as known but not trusted.
TKeyRing LoadKeyRing(const TStationPlaces& places, const std::filesystem::path& besideDirectory);

// `file` and its FILE.sig, judged against the trusted keys and the keys
// beside it. A file that cannot be read checks as unsigned: the upload's own
// loading reports it.
TSignatureCheck CheckFileSignature(const std::filesystem::path& file, const TStationPlaces& places);
// The same, handing over the bytes it checked (untouched when the file
// cannot be read).
TSignatureCheck CheckFileSignature(const std::filesystem::path& file, const TStationPlaces& places,
                                   std::shared_ptr<const std::vector<std::uint8_t>>* checkedBytes);

// The firmware of an upload: a file as above, or an updater's entry with the
// signature entry of `archive` (an updater names no untrusted signer: it
// carries no key).
TSignatureCheck CheckFirmwareSignature(const TFirmwareSource& firmware, CQaven& archive,
                                       const TStationPlaces& places);

// The signature of an upload's firmware and what the upload does with it
// under `policy`: the one call before an upload is posted. The bytes of a
// file are read once, here: the upload writes `checkedBytes`
// (CheckedFirmware), not what the file may hold by the time the job loads it.
struct TUploadSignature {
  TSignatureCheck check;
  TSignatureVerdict verdict;
  std::shared_ptr<const std::vector<std::uint8_t>> checkedBytes;  // of a file on disk; null: not read
};

// `firmware` as the upload takes it after `signature`: a file with the bytes
// that were checked.
TFirmwareSource CheckedFirmware(TFirmwareSource firmware, const TUploadSignature& signature);
TUploadSignature JudgeUploadSignature(const TFirmwareSource& firmware, CQaven& archive, const TStationPlaces& places,
                                      const TSigningPolicy& policy);

// `reader` with only the files signed by a trusted key listed: AUTO mode
// under the policy never sees the others, so it never picks one as the newest.
TDirectoryReader TrustedFilesOnly(TDirectoryReader reader, const TStationPlaces& places);

// The text of a regular file, or nothing when it cannot be read (or is a
// pipe, a device or a directory).
std::optional<std::string> ReadTextFile(const std::filesystem::path& file);
