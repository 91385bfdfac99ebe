// rizavazi-cli keys, sign and verify: the release side of signed firmware (a
// key pair, FILE.sig beside each file) and the station's view of a file
// (who signed it, and whether this station trusts that key).

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "archive/core_context.h"
#include "archive/ed25519_key.h"
#include "archive/signing_station.h"
#include "cli/cli_args.h"
#include "cli/cli_exit.h"

namespace fs = std::filesystem;

namespace {

// Writes `text` to a file that must not exist yet, with `mode`.
bool WriteNewFile(const fs::path& file, const std::string& text, mode_t mode, std::string& reason) {
  // O_EXCL makes open fail when the file already exists, so a file made between the existence
  // check in NewKeys and this call is not overwritten either. The mode only applies to a newly
  // created file, and the process umask can narrow it further.
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    reason = file.string() + ": " + std::strerror(errno);
    return false;
  }
  // One write call is made, and anything other than the full size counts as failure: a short
  // write, or -1 on an error.
  const bool whole = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const bool closed = close(fd) == 0;
  if (!whole || !closed) {
    reason = file.string() + ": writing failed";
    // O_EXCL succeeded, so the file removed here is the one this call created, not an older file.
    fs::remove(file);
    return false;
  }
  return true;
}

TExitCode Usage(const char* verb, const char* usage, const std::string& why) {
  std::fprintf(stderr, "rizavazi-cli %s: %s\nusage: %s\n", verb, why.c_str(), usage);
  return TExitCode::Usage;
}

// Makes NAME.key and NAME.pub; for example, "rel" gives rel.key (0600) and rel.pub (0644). Nothing
// is generated when either file is already there.
TExitCode NewKeys(const std::string& name) {
  const fs::path privateFile = name + ".key", publicFile = name + ".pub";
  std::error_code error;
  // Both names are checked before a key is made, so one existing half of a pair stops the run
  // before anything is written. An error while checking makes exists return false; O_EXCL later
  // refuses such a file if it is really there.
  for (const fs::path& file : {privateFile, publicFile})
    if (fs::exists(file, error)) {
      std::fprintf(stderr, "rizavazi-cli keys: %s exists; a key is never overwritten\n", file.c_str());
      return TExitCode::Failed;
    }
  const auto pair = NewEd25519KeyPair();
  if (!pair) {
    std::fprintf(stderr, "rizavazi-cli keys: libcrypto could not make an Ed25519 key\n");
    return TExitCode::Failed;
  }
  std::string reason;
  // The private key is written first; if that fails, the public file is never attempted.
  if (!WriteNewFile(privateFile, pair->privatePem, 0600, reason) ||
      !WriteNewFile(publicFile, pair->publicPem, 0644, reason)) {
    std::fprintf(stderr, "rizavazi-cli keys: %s\n", reason.c_str());
    // After a failed public write, this removes the private key just written, so it is not left
    // without its public half.
    fs::remove(privateFile, error);
    return TExitCode::Failed;
  }
  // The fingerprint comes from parsing the written public PEM again; if that parse fails, "?" is
  // printed, and the files stay.
  const auto key = PublicKeyOfPem(pair->publicPem);
  std::printf("%s (private, keep it secret)\n%s (public, for the stations' trusted/ directory)\nfingerprint %s\n",
              privateFile.c_str(), publicFile.c_str(), key ? KeyFingerprint(*key).c_str() : "?");
  return TExitCode::Done;
}

}  // namespace

TExitCode RunKeys(CCoreContext& /*core*/, int argc, char** argv) {
  static const char kUsage[] = "rizavazi-cli keys new NAME";
  const TCliArgs args = ParseCliArgs(argc, argv, {}, {});
  if (!args.error.empty()) return Usage("keys", kUsage, args.error);
  // Exactly two words are accepted: the literal "new" and the key's NAME.
  if (args.positional.size() != 2 || args.positional[0] != "new") return Usage("keys", kUsage, "give: new NAME");
  return NewKeys(args.positional[1]);
}

TExitCode RunSign(CCoreContext& /*core*/, int argc, char** argv) {
  static const char kUsage[] = "rizavazi-cli sign --key NAME.key FILE...";
  const TCliArgs args = ParseCliArgs(argc, argv, {"key"}, {});
  if (!args.error.empty()) return Usage("sign", kUsage, args.error);
  const auto keyFile = args.Value("key");
  if (!keyFile) return Usage("sign", kUsage, "--key is missing");
  if (args.positional.empty()) return Usage("sign", kUsage, "give at least one FILE");
  const auto privatePem = ReadTextFile(*keyFile);
  // The key is read and parsed once, before any file, so a wrong --key fails before a single .sig
  // is produced.
  if (!privatePem || !PublicKeyOfPrivatePem(*privatePem)) {
    std::fprintf(stderr, "rizavazi-cli sign: %s is not an Ed25519 private key (PEM)\n", keyFile->c_str());
    return TExitCode::Failed;
  }
  TExitCode code = TExitCode::Done;
  // Each file is handled on its own: a failure marks the run Failed and the loop goes on to the
  // next file.
  for (const std::string& file : args.positional) {
    const auto text = ReadTextFile(file);
    const auto signature =
        text ? SignWithPem(*privatePem, SignedMessage(fs::path(file).filename().string(),
                                                      std::vector<std::uint8_t>(text->begin(), text->end())))
             : std::nullopt;
    // The .sig is opened only once a signature exists; mode "w" replaces an earlier FILE.sig.
    std::FILE* out = signature ? std::fopen((file + ".sig").c_str(), "w") : nullptr;
    const std::string line = signature ? Base64Line(signature->data(), signature->size()) + "\n" : "";
    const bool written = out && std::fputs(line.c_str(), out) >= 0;
    // Buffered text may reach the disk only at fclose, so a failed close also makes the run
    // Failed.
    if (out && std::fclose(out) != 0) code = TExitCode::Failed;
    if (!written) {
      // The reason names the first step that failed: reading, then signing, then writing the .sig.
      std::fprintf(stderr, "rizavazi-cli sign: %s: %s\n", file.c_str(),
                   !text ? "cannot be read" : !signature ? "signing failed" : "the .sig cannot be written");
      code = TExitCode::Failed;
      continue;
    }
    std::printf("%s.sig\n", file.c_str());
  }
  return code;
}

TExitCode RunVerify(CCoreContext& /*core*/, int argc, char** argv) {
  static const char kUsage[] = "rizavazi-cli verify FILE...";
  const TCliArgs args = ParseCliArgs(argc, argv, {}, {});
  if (!args.error.empty()) return Usage("verify", kUsage, args.error);
  if (args.positional.empty()) return Usage("verify", kUsage, "give at least one FILE");
  const TStationPlaces places = ThisStationPlaces();
  // The key ring is loaded here only to list the keys that could not be used; the run goes on
  // without them.
  for (const std::string& problem : LoadKeyRing(places, {}).problems)
    std::fprintf(stderr, "rizavazi-cli verify: skipped %s\n", problem.c_str());
  TExitCode code = TExitCode::Done;
  for (const std::string& file : args.positional) {
    std::error_code error;
    // A path that is not a regular file, or cannot be read, is reported on stdout and marks the
    // run Failed without a signature check.
    if (!fs::is_regular_file(file, error) || !ReadTextFile(file)) {
      std::printf("%s: cannot be read\n", file.c_str());
      code = TExitCode::Failed;
      continue;
    }
    const TSignatureCheck check = CheckFileSignature(file, places);
    std::printf("%s: %s\n", file.c_str(), SignerText(check).c_str());
    // Refused is set only while the code is still Done, and a later unreadable file overwrites it
    // with Failed. So Failed wins in any order: "a" untrusted then "b" unreadable gives Refused,
    // then Failed.
    if (check.state != TSignatureState::kTrusted && code == TExitCode::Done) code = TExitCode::Refused;
  }
  return code;
}
