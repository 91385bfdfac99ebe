// Who released a firmware file: every way a signature can be right or wrong,
// with and without the station's policy, on files in a scratch station; and
// signatures of the plain openssl command line read as ours and the other way
// round.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "archive/signing_station.h"
#include "tests/archive/archive_test_util.h"
#include "tests/archive/hex_text.h"

namespace fs = std::filesystem;

namespace {

// Creates missing parent directories first, so keys and policies can go into station directories
// that do not exist yet. Any earlier content is truncated.
void WriteText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A missing or unreadable file reads as an empty string.
std::string ReadAll(const fs::path& file) { return ReadTextFile(file).value_or(""); }

// A station with its own settings and system directories, a release key it
// trusts and another key it does not, and a release folder.
struct TStation {
  // Members are initialised in the order they are declared. `dir` must stay first because `places`
  // and `release` are built from `dir.path`. Both key pairs are new for each station, and the
  // dereference assumes key generation succeeded.
  CScratchDir dir;
  TStationPlaces places{fs::path(dir.path) / "config", fs::path(dir.path) / "etc"};
  fs::path release = fs::path(dir.path) / "release";
  TKeyPairPem released = *NewEd25519KeyPair();
  TKeyPairPem other = *NewEd25519KeyPair();

  // The trusted key's file stem, "release", is the name the check reports for it ("signed by
  // release (...)").
  TStation() {
    WriteText(places.settingsDir / "trusted" / "release.pub", released.publicPem);
    fs::create_directories(release);
  }
  fs::path Firmware(const std::string& name, const std::string& text) {
    WriteText(release / name, text);
    return release / name;
  }
  void Sign(const fs::path& file, const TKeyPairPem& key) {
    const std::string text = ReadAll(file);
    const auto signature = SignWithPem(
        key.privatePem, SignedMessage(file.filename().string(), std::vector<std::uint8_t>(text.begin(), text.end())));
    ASSERT_TRUE(signature);
    WriteText(file.string() + ".sig", Base64Line(signature->data(), signature->size()) + "\n");
  }
};

const std::string kFirmware = IntelHexText(0x80, 4);
// The same firmware with one data byte changed: still a HEX file that loads.
const std::string kChangedFirmware = [] {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    std::vector<uint8_t> data(16);
    for (int k = 0; k < 16; ++k) data[k] = static_cast<uint8_t>(i * 16 + k);
    if (i == 2) data[5] ^= 0x01;
    text += IntelHexRecord(0, static_cast<uint16_t>(0x80 + i * 16), data);
  }
  return text + IntelHexRecord(1, 0, {});
}();

// `prepare` runs after the firmware is written and before it is checked. A null `refusalPart`
// means the file also goes through under the policy.
struct TSignatureCase {
  const char* what;
  void (*prepare)(TStation& s, const fs::path& file);
  TSignatureState state;
  bool goWithoutPolicy;
  const char* refusalPart;  // of the refusal under the policy
};

// Trusted, unsigned and untrusted files pass without the policy. Each invalid case is refused with
// or without it.
const TSignatureCase kCases[] = {
    {"signed by a trusted key", [](TStation& s, const fs::path& f) { s.Sign(f, s.released); },
     TSignatureState::kTrusted, true, nullptr},
    {"unsigned", [](TStation&, const fs::path&) {}, TSignatureState::kUnsigned, true,
     ": unsigned, and this station uploads only firmware signed by a trusted key"},
    {"signed by a key the station knows but does not trust",
     [](TStation& s, const fs::path& f) {
       // The other public key is placed beside the firmware, so the check can name the signer
       // "other" even though that key is not in the trusted directory.
       s.Sign(f, s.other);
       WriteText(s.release / "other.pub", s.other.publicPem);
     },
     TSignatureState::kUntrusted, true, "signed by key 'other' ("},
    {"one byte changed, still a valid HEX file",
     [](TStation& s, const fs::path& f) {
       s.Sign(f, s.released);
       WriteText(f, kChangedFirmware);
     },
     TSignatureState::kInvalid, false, "the signature does not match the file"},
    {"renamed after signing",
     [](TStation& s, const fs::path& f) {
       // The file is signed under a different name, and its .sig is then moved to the tested file.
       // The contents are identical, so only the name differs.
       const fs::path first = s.release / "261212a_holmet2_v80.hex";
       WriteText(first, kFirmware);
       s.Sign(first, s.released);
       fs::rename(first.string() + ".sig", f.string() + ".sig");
     },
     TSignatureState::kInvalid, false, "changed or renamed after signing"},
    {"a signature of 63 bytes",
     [](TStation&, const fs::path& f) {
       // An Ed25519 signature is 64 bytes, so a 63-byte one is rejected before any key is tried.
       const std::vector<uint8_t> short63(63, 7);
       WriteText(f.string() + ".sig", Base64Line(short63.data(), short63.size()) + "\n");
     },
     TSignatureState::kInvalid, false, "the signature has 63 bytes, not 64"},
    {"a signature that is not base64",
     [](TStation& s, const fs::path& f) {
       s.Sign(f, s.released);
       WriteText(f.string() + ".sig", "this is *not* base64!\n");
     },
     TSignatureState::kInvalid, false, "not one line of base64"},
    {"the trusted key file is not a key",
     [](TStation& s, const fs::path& f) {
       s.Sign(f, s.released);
       // This overwrites the trusted key after signing, with PEM armour around text that is not a
       // key.
       WriteText(s.places.settingsDir / "trusted" / "release.pub", "-----BEGIN PUBLIC KEY-----\nnonsense\n");
     },
     TSignatureState::kInvalid, false, "release.pub: not an Ed25519 public key (PEM)"},
};

// Each case gets a fresh station. The one check is judged twice, without and with the policy, and
// every refusal must begin with the file's path followed by ": ".
TEST(FirmwareSignature, EveryCaseWithAndWithoutThePolicy) {
  for (const TSignatureCase& c : kCases) {
    SCOPED_TRACE(c.what);
    TStation s;
    const fs::path file = s.Firmware("261212a_holmet2_v81.hex", kFirmware);
    c.prepare(s, file);
    const TSignatureCheck check = CheckFileSignature(file, s.places);
    EXPECT_EQ(check.state, c.state) << SignerText(check);
    const TKeyRing ring = LoadKeyRing(s.places, {});
    const TSignatureVerdict free = JudgeSignatureForUpload(check, false, file.string(), ring);
    const TSignatureVerdict strict = JudgeSignatureForUpload(check, true, file.string(), ring);
    EXPECT_EQ(free.go, c.goWithoutPolicy) << free.refusal;
    EXPECT_EQ(strict.go, c.refusalPart == nullptr) << strict.refusal;
    if (c.refusalPart) {
      EXPECT_EQ(strict.refusal.rfind(file.string() + ": ", 0), 0u) << "the refusal names the file: " << strict.refusal;
      EXPECT_NE(strict.refusal.find(c.refusalPart), std::string::npos) << strict.refusal;
    }
    // A broken signature gets word-for-word the same refusal whether or not the policy is on.
    if (!c.goWithoutPolicy) {
      EXPECT_EQ(free.refusal, strict.refusal) << "a broken signature is refused either way";
    }
  }
}

TEST(FirmwareSignature, TrustedAndUntrustedSignersAreNamedWithTheirFingerprint) {
  TStation s;
  const fs::path file = s.Firmware("261212a_holmet2_v81.hex", kFirmware);
  s.Sign(file, s.released);
  const TSignatureCheck check = CheckFileSignature(file, s.places);
  const std::string fingerprint = KeyFingerprint(*PublicKeyOfPem(s.released.publicPem));
  EXPECT_EQ(SignerText(check), "signed by release (" + fingerprint + ")");
  // The untrusted signer's refusal: its name, a short fingerprint and what to do.
  s.Sign(file, s.other);
  // A key file ending in ".pem" beside the firmware is found too, and is named by its stem.
  WriteText(s.release / "other.pem", s.other.publicPem);
  const TSignatureCheck untrusted = CheckFileSignature(file, s.places);
  const std::string otherPrint = KeyFingerprint(*PublicKeyOfPem(s.other.publicPem));
  EXPECT_EQ(SignerText(untrusted), "signed by an untrusted key 'other' (" + otherPrint + ")");
  // The refusal shortens the fingerprint to its first 8 characters plus an ellipsis (U+2026), and
  // names the user's trusted directory.
  EXPECT_EQ(JudgeSignatureForUpload(untrusted, true, "F.hex", LoadKeyRing(s.places, {})).refusal,
            "F.hex: signed by key 'other' (" + otherPrint.substr(0, 8) + "\u2026), which this station does not "
            "trust: add its public key to " + (s.places.settingsDir / "trusted").string() +
            " or ask for a file signed by a trusted key");
}

TEST(FirmwareSignature, SystemWideKeysAreTrustedAndThePolicyIsNotLoosenedByTheUser) {
  TStation s;
  // A key in the system directory's trusted folder counts as trusted and is named by its stem,
  // "plant".
  WriteText(s.places.systemDir / "trusted" / "plant.pub", s.other.publicPem);
  const fs::path file = s.Firmware("261212a_holmet2_v81.hex", kFirmware);
  s.Sign(file, s.other);
  EXPECT_EQ(CheckFileSignature(file, s.places).keyName, "plant");

  const fs::path ini = s.places.settingsDir / "settings.ini";
  // `env` builds an environment lookup that answers only RIZAVAZI_REQUIRE_SIGNED, with the given
  // value.
  const auto env = [](std::optional<std::string> value) {
    return [value](const char* name) { return std::string(name) == "RIZAVAZI_REQUIRE_SIGNED" ? value : std::nullopt; };
  };
  // In these cases a "0" from the user's settings or the variable never overrides a system "1",
  // but a system "0" does not stop the variable's "1". Only the [BOOTLOADER] section counts, and
  // text after ';' is ignored.
  struct TPolicyCase {
    const char* system;  // nullptr: no policy file
    const char* iniText;
    std::optional<std::string> variable;
    bool on;
  } cases[] = {
      {nullptr, "", std::nullopt, false},
      {nullptr, "", "1", true},
      {nullptr, "", "0", false},
      {nullptr, "[BOOTLOADER]\nRequireSigned=1 ; production\n", std::nullopt, true},
      {nullptr, "[OTHER]\nRequireSigned=1\n", std::nullopt, false},
      {"RequireSigned=1\n", "[BOOTLOADER]\nRequireSigned=0\n", "0", true},
      {"RequireSigned=0\n", "", "1", true},
  };
  for (const TPolicyCase& c : cases) {
    SCOPED_TRACE(std::string(c.system ? c.system : "-") + "|" + c.iniText + "|" + c.variable.value_or("-"));
    // The system policy is removed and the settings rewritten on every pass, so nothing from an
    // earlier case is carried into the next.
    fs::remove(s.places.systemDir / "policy");
    if (c.system) WriteText(s.places.systemDir / "policy", c.system);
    WriteText(ini, c.iniText);
    EXPECT_EQ(ReadSigningPolicy(s.places, ini, env(c.variable)).requireSigned, c.on);
  }
}

TEST(FirmwareSignature, DecodingTakesOneLineOfBase64Only) {
  EXPECT_EQ(DecodeBase64("QUJD\n"), std::vector<uint8_t>({'A', 'B', 'C'}));
  EXPECT_EQ(DecodeBase64("QUI="), std::vector<uint8_t>({'A', 'B'}));
  // The rejected inputs are, in order: empty text, a length that is not a multiple of 4, padding
  // in the middle, two lines, a character outside base64, and too much padding.
  for (const char* bad : {"", "QUJ", "QU=D", "QUJD\nQUJD", "QUJD!", "Q===="}) EXPECT_FALSE(DecodeBase64(bad)) << bad;
}

// A release pipeline with nothing but openssl, and a station that checks with it.
TEST(FirmwareSignature, OpensslCommandLineAndOursAgree) {
  if (RunCommand("openssl version").status != 0) GTEST_SKIP() << "no openssl command (scripts/setup.sh installs it)";
  TStation s;
  const fs::path key = s.release / "pipeline.key";
  const fs::path file = s.Firmware("261212a_holmet2_v81.hex", kFirmware);
  // The directory is single-quoted for the shell.
  const std::string d = "'" + s.release.string() + "'";
  // The message openssl signs is the file name on its own line followed by the file's bytes.
  // `base64 -w0` leaves no trailing newline, so a .sig without one must also be accepted.
  ASSERT_EQ(RunCommand("cd " + d + " && openssl genpkey -algorithm ed25519 -out pipeline.key && openssl pkey -in "
                       "pipeline.key -pubout -out pipeline.pub && (printf '%s\\n' 261212a_holmet2_v81.hex; cat "
                       "261212a_holmet2_v81.hex) > msg && openssl pkeyutl -sign -rawin -inkey pipeline.key -in msg "
                       "-out sig.raw && base64 -w0 sig.raw > 261212a_holmet2_v81.hex.sig")
                .status,
            0);
  fs::copy_file(s.release / "pipeline.pub", s.places.settingsDir / "trusted" / "pipeline.pub");
  const TSignatureCheck check = CheckFileSignature(file, s.places);
  EXPECT_EQ(check.state, TSignatureState::kTrusted) << SignerText(check);
  EXPECT_EQ(check.keyName, "pipeline");

  // Ours, checked by openssl with the key as openssl wrote it.
  s.Sign(file, TKeyPairPem{ReadAll(key), ReadAll(s.release / "pipeline.pub")});
  const TRun verified = RunCommand("cd " + d + " && base64 -d 261212a_holmet2_v81.hex.sig > ours.raw && openssl "
                                   "pkeyutl -verify -rawin -pubin -inkey pipeline.pub -in msg -sigfile ours.raw");
  EXPECT_EQ(verified.status, 0) << verified.out;
  EXPECT_NE(verified.out.find("Signature Verified Successfully"), std::string::npos) << verified.out;
}

}  // namespace
