/*
 * Checks a firmware file's detached Ed25519 signature against the station's key ring, then turns
 * the outcome into text and an upload decision. CheckSignature decodes the .sig text and rebuilds
 * the signed message from the base name and bytes. It tries the trusted keys before the others, so
 * a key listed in both is reported as trusted. The resulting TSignatureCheck feeds three
 * renderings of different length (SignerText, SignerBrief, RecordedSigner) and
 * JudgeSignatureForUpload, which returns go or a refusal.
 */
#include "archive/firmware_signature.h"

#include <algorithm>

namespace {

// As the refusals show a key: enough of the fingerprint to tell keys apart.
std::string ShortFingerprint(const std::string& fingerprint) { return fingerprint.substr(0, 8) + "\u2026"; }

// Returns the first key, in list order, whose public key verifies the signature over the message,
// or nullptr if none does; the pointer is into `keys` and is valid only while that vector is
// unchanged.
const TKnownKey* KeyThatSigned(const std::vector<TKnownKey>& keys, const std::vector<std::uint8_t>& message,
                               const TSignatureBytes& signature) {
  const auto found = std::find_if(keys.begin(), keys.end(),
                                  [&](const TKnownKey& k) { return VerifyEd25519(k.key, message, signature); });
  return found == keys.end() ? nullptr : &*found;
}

// The key name and fingerprint stay empty, so renderings of an invalid check use only `why`.
TSignatureCheck Invalid(std::string why) { return {TSignatureState::kInvalid, "", "", std::move(why)}; }

}  // namespace

// For example, baseName "fw.bin" and 3 file bytes give a 10-byte message: 6 name bytes, the line
// end, then the 3 bytes.
std::vector<std::uint8_t> SignedMessage(const std::string& baseName, const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> message(baseName.begin(), baseName.end());
  message.push_back('\n');
  message.insert(message.end(), bytes.begin(), bytes.end());
  return message;
}

TSignatureCheck CheckSignature(const std::string& baseName, const std::vector<std::uint8_t>& bytes,
                               const std::optional<std::string>& signatureText, const TKeyRing& keys) {
  // No .sig text means a default check, whose state is kUnsigned.
  if (!signatureText) return {};
  const auto decoded = DecodeBase64(*signatureText);
  if (!decoded) return Invalid("the signature file is not one line of base64");
  // The copy below writes into a fixed array, so only a decode of exactly its size may go on.
  if (decoded->size() != TSignatureBytes().size())
    return Invalid("the signature has " + std::to_string(decoded->size()) + " bytes, not 64");
  TSignatureBytes signature{};
  std::copy(decoded->begin(), decoded->end(), signature.begin());
  const std::vector<std::uint8_t> message = SignedMessage(baseName, bytes);
  if (const TKnownKey* key = KeyThatSigned(keys.trusted, message, signature))
    return {TSignatureState::kTrusted, key->name, key->fingerprint, ""};
  if (const TKnownKey* key = KeyThatSigned(keys.others, message, signature))
    return {TSignatureState::kUntrusted, key->name, key->fingerprint, ""};
  // An Ed25519 signature does not say whose it is: one that no known key
  // accepts is a changed or renamed file as far as the station can tell.
  return Invalid("the signature does not match the file: it was changed or renamed after signing, or signed by a "
                 "key this station does not know");
}

std::string SignerText(const TSignatureCheck& check) {
  switch (check.state) {
    case TSignatureState::kTrusted:
      return "signed by " + check.keyName + " (" + check.fingerprint + ")";
    case TSignatureState::kUntrusted:
      return "signed by an untrusted key '" + check.keyName + "' (" + check.fingerprint + ")";
    case TSignatureState::kUnsigned:
      return "unsigned";
    case TSignatureState::kInvalid:
      // kInvalid leaves the switch and is rendered with its reason by the return below.
      break;
  }
  return "INVALID: " + check.why;
}

std::string SignerBrief(const TSignatureCheck& check) {
  switch (check.state) {
    case TSignatureState::kTrusted:
      return "signed by " + check.keyName + " (" + ShortFingerprint(check.fingerprint) + ")";
    case TSignatureState::kUntrusted:
      return "untrusted key '" + check.keyName + "' (" + ShortFingerprint(check.fingerprint) + ")";
    case TSignatureState::kUnsigned:
      return "unsigned";
    case TSignatureState::kInvalid:
      // Unlike SignerText, the short form leaves out the reason.
      break;
  }
  return "INVALID signature";
}

std::string RecordedSigner(const TSignatureCheck& check) {
  switch (check.state) {
    case TSignatureState::kTrusted:
    case TSignatureState::kUntrusted:
      return check.keyName;
    case TSignatureState::kUnsigned:
      return "unsigned";
    case TSignatureState::kInvalid:
      break;
  }
  return "INVALID";
}

namespace {

TSignatureVerdict Judge(const TSignatureCheck& check, bool requireSigned, const std::string& file,
                        const TKeyRing& keys) {
  // An empty hint falls back to "trusted/" so the advice still names a place.
  const std::string trusted = keys.trustHint.empty() ? std::string("trusted/") : keys.trustHint.string();
  switch (check.state) {
    case TSignatureState::kTrusted:
      return {};
    case TSignatureState::kInvalid:
      return {false, file + ": " + check.why + "; ask for the released file and its .sig again"};
    case TSignatureState::kUntrusted:
      // An untrusted signature passes unless signing is required; an invalid one is refused in
      // every case.
      if (!requireSigned) return {};
      return {false, file + ": signed by key '" + check.keyName + "' (" + ShortFingerprint(check.fingerprint) +
                         "), which this station does not trust: add its public key to " + trusted +
                         " or ask for a file signed by a trusted key"};
    case TSignatureState::kUnsigned:
      break;
  }
  // Only kUnsigned reaches this point.
  if (!requireSigned) return {};
  return {false, file + ": unsigned, and this station uploads only firmware signed by a trusted key: ask for the "
                       "file with its .sig signed by a key in " + trusted};
}

}  // namespace

TSignatureVerdict JudgeSignatureForUpload(const TSignatureCheck& check, bool requireSigned, const std::string& file,
                                          const TKeyRing& keys) {
  // The ring's skipped-key problems are appended, one line each with "skipped", only when the
  // verdict refuses.
  TSignatureVerdict verdict = Judge(check, requireSigned, file, keys);
  // A trusted key whose file could not be read explains many a refusal.
  if (!verdict.go)
    for (const std::string& problem : keys.problems) verdict.refusal += "\nskipped " + problem;
  return verdict;
}
