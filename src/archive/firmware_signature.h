#pragma once
// Who released a firmware file, decided as data: the signature beside it
// (FILE.sig, one line of base64 of the raw Ed25519 signature of the file's
// base name, a line end and the file's bytes) checked against the keys the
// station knows. The name is signed with the bytes because the name carries
// the version mark and the hardware: a file renamed after signing is not the
// file that was released.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive/ed25519_key.h"

enum class TSignatureState : int {
  kTrusted,    // signed by a key this station trusts
  kUnsigned,   // no signature at all
  kUntrusted,  // signed by a key the station can name but does not trust
  kInvalid,    // a signature that is broken, or matches the file under no key the station knows
};

struct TKnownKey {
  std::string name;  // the key file's name without .pub/.pem
  TPublicKeyBytes key{};
  std::string fingerprint;  // KeyFingerprint(key)
};

// The keys a check may name: the trusted ones, and others that only tell who
// signed (a public key shipped beside the file, or inside an updater).
struct TKeyRing {
  std::vector<TKnownKey> trusted;
  std::vector<TKnownKey> others;
  std::vector<std::string> problems;  // "PATH: not an Ed25519 public key", one per file that was skipped
  std::filesystem::path trustHint;    // where a key is added to be trusted, for the refusal's advice
};

struct TSignatureCheck {
  TSignatureState state = TSignatureState::kUnsigned;
  std::string keyName;      // of kTrusted and kUntrusted
  std::string fingerprint;  // of kTrusted and kUntrusted
  std::string why;          // of kInvalid: what is wrong with the signature
};

// The message a signature covers: `baseName`, "\n", `bytes`.
std::vector<std::uint8_t> SignedMessage(const std::string& baseName, const std::vector<std::uint8_t>& bytes);

// Judges `signatureText` (the .sig file's text; nothing: there is none) of the
// file `baseName` with `bytes`.
TSignatureCheck CheckSignature(const std::string& baseName, const std::vector<std::uint8_t>& bytes,
                               const std::optional<std::string>& signatureText, const TKeyRing& keys);

// "signed by NAME (FINGERPRINT)", "signed by an untrusted key 'NAME'
// (FINGERPRINT)", "unsigned", "INVALID: WHY".
std::string SignerText(const TSignatureCheck& check);

// The signer as the file line shows it beside the file: "signed by NAME
// (FINGERP…)", "untrusted key 'NAME' (FINGERP…)", "unsigned", "INVALID
// signature"; SignerText is the whole of it.
std::string SignerBrief(const TSignatureCheck& check);

// What the record keeps of the signer: the key's name, "unsigned", or
// "INVALID" for a signature that matched no key (such a file is never written).
std::string RecordedSigner(const TSignatureCheck& check);

// What an upload does with a file of `check`: `go`, or the refusal that names
// `file`, what is wrong and what to do. A signature that does not match is
// always refused (someone changed a released file); under `requireSigned`
// only a trusted signature goes.
struct TSignatureVerdict {
  bool go = true;
  std::string refusal;
};
TSignatureVerdict JudgeSignatureForUpload(const TSignatureCheck& check, bool requireSigned, const std::string& file,
                                          const TKeyRing& keys);
