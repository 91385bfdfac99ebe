/*
 * Gathers the inputs of the signature decision: the policy from the machine's policy file, the
 * environment and the settings file; trusted keys from the user's and the machine's trusted
 * directories; and the firmware bytes with their signature. JudgeUploadSignature is the single
 * call before an upload. It reads a file on disk once and keeps those bytes, and CheckedFirmware
 * makes the upload write exactly them. TrustedFilesOnly wraps a directory reader so that it lists
 * only files whose check is kTrusted. Every read goes through ReadTextFile, which takes regular
 * files only.
 */
#include "archive/signing_station.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "host/config_dir.h"

namespace fs = std::filesystem;

namespace {

// Compared against the lower-cased key, so RequireSigned and REQUIRESIGNED both match.
constexpr char kSettingKey[] = "requiresigned";

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return text;
}

// Case and surrounding blanks are ignored, so " Yes " is on; any other value, "2" included, is
// off.
bool IsOn(const std::string& value) {
  const std::string v = Lower(Trim(value));
  return v == "1" || v == "yes" || v == "on" || v == "true";
}

// The RequireSigned value of an INI text; `section` empty: any section.
std::optional<std::string> RequireSignedValue(const std::string& text, const std::string& section) {
  std::istringstream in(text);
  std::string line;
  // An empty section accepts every line, including those before the first header.
  bool inSection = section.empty();
  std::optional<std::string> value;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (!line.empty() && line.front() == '[') {
      // The whole header line is lower-cased, so the caller must pass `section` in lower case;
      // "[BOOTLOADER]" then matches "bootloader".
      inSection = section.empty() || Lower(line) == "[" + section + "]";
      continue;
    }
    const size_t eq = line.find('=');
    if (!inSection || eq == std::string::npos || Lower(Trim(line.substr(0, eq))) != kSettingKey) continue;
    std::string v = line.substr(eq + 1);
    // A ; or # cuts a trailing comment from the value.
    if (const size_t comment = v.find_first_of(";#"); comment != std::string::npos) v.erase(comment);
    // A later RequireSigned line replaces an earlier one, so the last one in the file counts.
    value = Trim(v);
  }
  return value;
}

// The comparison is case-sensitive: a key saved as .PEM is not taken.
bool IsKeyFile(const fs::path& file) {
  const std::string extension = file.extension().string();
  return extension == ".pub" || extension == ".pem";
}

void AddKeysOf(const fs::path& directory, std::vector<TKnownKey>& keys, std::vector<std::string>* problems) {
  std::error_code error;
  std::vector<fs::path> files;
  // An error from the listing or from a file's type check ends the loop, keeping the files found
  // before it.
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
    if (IsKeyFile(it->path()) && it->is_regular_file(error)) files.push_back(it->path());
  std::sort(files.begin(), files.end());  // the same key name wins on every machine
  for (const fs::path& file : files) {
    const auto text = ReadTextFile(file);
    const auto key = text ? PublicKeyOfPem(*text) : std::nullopt;
    if (!key) {
      if (problems) problems->push_back(file.string() + ": not an Ed25519 public key (PEM)");
      continue;
    }
    // A key is named by its file's stem: line.pub gives "line".
    keys.push_back({file.stem().string(), *key, KeyFingerprint(*key)});
  }
}

// Only the key bytes are compared; two files with different names but the same key count as one.
bool Holds(const std::vector<TKnownKey>& keys, const TKnownKey& key) {
  return std::any_of(keys.begin(), keys.end(), [&](const TKnownKey& k) { return k.key == key.key; });
}

std::string BaseName(const fs::path& file) { return file.filename().string(); }

}  // namespace

TStationPlaces ThisStationPlaces() { return {ConfigDirectory(), "/etc/rizavazi"}; }

std::optional<std::string> ReadTextFile(const fs::path& file) {
  // Only a regular file: a pipe or a device named FILE.sig, or typed into the
  // file line, would hold the read for ever.
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

TSigningPolicy ReadSigningPolicy(const TStationPlaces& places, const fs::path& settingsFile,
                                 const TVariableLookup& environment) {
  const fs::path systemPolicy = places.systemDir / "policy";
  std::error_code error;
  // Only an existing policy file counts, and one that is readable but not on falls through to the
  // next source.
  if (fs::exists(systemPolicy, error)) {
    const auto text = ReadTextFile(systemPolicy);
    // A machine's policy that cannot be read must not read as no policy.
    if (!text) return {true, systemPolicy.string() + " (unreadable)"};
    if (const auto value = RequireSignedValue(*text, ""); value && IsOn(*value))
      return {true, systemPolicy.string()};
  }
  if (const auto value = environment("RIZAVAZI_REQUIRE_SIGNED"); value && IsOn(*value))
    return {true, "RIZAVAZI_REQUIRE_SIGNED=" + *value};
  if (const auto text = ReadTextFile(settingsFile)) {
    if (const auto value = RequireSignedValue(*text, "bootloader"); value && IsOn(*value))
      return {true, "RequireSigned=" + *value + " in " + settingsFile.string()};
  }
  // No source switched it on: off, with an empty source.
  return {};
}

TSigningPolicy ThisSigningPolicy(const TStationPlaces& places, const fs::path& settingsFile) {
  // An unset variable gives nothing, which leaves the policy unchanged.
  return ReadSigningPolicy(places, settingsFile, [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  });
}

TKeyRing LoadKeyRing(const TStationPlaces& places, const fs::path& besideDirectory) {
  TKeyRing ring;
  ring.trustHint = places.settingsDir / "trusted";
  // The user's keys come first, then the machine's; a key present in both is added twice.
  AddKeysOf(places.settingsDir / "trusted", ring.trusted, &ring.problems);
  AddKeysOf(places.systemDir / "trusted", ring.trusted, &ring.problems);
  if (!besideDirectory.empty()) {
    std::vector<TKnownKey> beside;
    AddKeysOf(besideDirectory, beside, nullptr);  // a release folder may hold anything
    // A key beside the firmware that is already trusted is left out of `others`, so no signer
    // appears in both lists.
    for (const TKnownKey& key : beside)
      if (!Holds(ring.trusted, key)) ring.others.push_back(key);
  }
  return ring;
}

TSignatureCheck CheckFileSignature(const fs::path& file, const TStationPlaces& places) {
  return CheckFileSignature(file, places, nullptr);
}

TSignatureCheck CheckFileSignature(const fs::path& file, const TStationPlaces& places,
                                   std::shared_ptr<const std::vector<std::uint8_t>>* checkedBytes) {
  // An unreadable file returns the default check and leaves *checkedBytes as it was.
  const auto text = ReadTextFile(file);
  if (!text) return {};
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(text->begin(), text->end());
  if (checkedBytes) *checkedBytes = bytes;
  // A bare file name has no parent, so "." is searched for keys beside it.
  const TKeyRing ring = LoadKeyRing(places, file.parent_path().empty() ? fs::path(".") : file.parent_path());
  // The .sig is read on its own; when it is missing, nothing is passed on.
  return CheckSignature(BaseName(file), *bytes, ReadTextFile(file.string() + ".sig"), ring);
}

TSignatureCheck CheckFirmwareSignature(const TFirmwareSource& firmware, CQaven& archive,
                                       const TStationPlaces& places) {
  if (firmware.OnDisk()) return CheckFileSignature(firmware.path, places);
  if (!firmware.text) return {};
  const TKeyRing ring = LoadKeyRing(places, {});
  std::optional<std::string> signature;
  // The signature entry is read from the archive's root directory.
  if (const auto entry = archive.ReadFile("\\", kSignatureEntry)) signature = std::string(entry->begin(), entry->end());
  return CheckSignature(firmware.path.string(), *firmware.text, signature, ring);
}

TUploadSignature JudgeUploadSignature(const TFirmwareSource& firmware, CQaven& archive, const TStationPlaces& places,
                                      const TSigningPolicy& policy) {
  TUploadSignature judged;
  // A file on disk goes through the overload that keeps its bytes, so the verdict and the later
  // write concern the same content.
  judged.check = firmware.OnDisk() ? CheckFileSignature(firmware.path, places, &judged.checkedBytes)
                                   : CheckFirmwareSignature(firmware, archive, places);
  // The ring is loaded again without keys from beside the firmware: the verdict weighs only
  // trusted keys.
  const TKeyRing ring = LoadKeyRing(places, {});
  judged.verdict = JudgeSignatureForUpload(judged.check, policy.requireSigned, firmware.path.string(), ring);
  return judged;
}

TFirmwareSource CheckedFirmware(TFirmwareSource firmware, const TUploadSignature& signature) {
  // The text is replaced only for a file on disk whose bytes were read; an updater entry, or a
  // file that could not be read, passes unchanged.
  if (firmware.OnDisk() && signature.checkedBytes) firmware.text = signature.checkedBytes;
  return firmware;
}

TDirectoryReader TrustedFilesOnly(TDirectoryReader reader, const TStationPlaces& places) {
  // The lambda holds a copy of the old list function and of the places. Each call reads every
  // listed file and its .sig again.
  reader.list = [list = reader.list, places](const std::string& directory) {
    std::vector<std::string> trusted;
    for (const std::string& name : list(directory))
      if (CheckFileSignature(fs::path(directory) / name, places).state == TSignatureState::kTrusted)
        trusted.push_back(name);
    return trusted;
  };
  return reader;
}
