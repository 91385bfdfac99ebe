// Signed firmware through rizavazi-cli against a zeksim unit: keys, sign and
// verify as a release pipeline uses them, and every kind of signature with
// and without the station's policy, a refusal leaving the unit untouched; a
// special updater carries the signature and is judged the same way.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "image/hex_file.h"
#include "tests/support/zeksim_process.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh home holding two key pairs, "release" and "other", with only release's
// public key copied into the home's trusted directory. Firmware writes a 300-byte pattern as a HEX
// file in the release directory, Sign runs the CLI's sign verb with a named key, and Upload starts
// a simulated unit for one upload and reads its flash back from the dump the simulator writes when
// stopped. Each case pairs a way of preparing the signature files with the exit status expected
// without and with RIZAVAZI_REQUIRE_SIGNED and a text the output must hold. A refusal is proved by
// flash equal to a baseline taken after uploading a file that does not exist.
constexpr int kCom = 240;
// Size of every HEX image buffer; only its first 300 bytes are written and compared.
constexpr uint32_t kFlash = 0x8000;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct TSignedUploadTest : ::testing::Test {
  void SetUp() override {
    home = fs::temp_directory_path() / ("signed_upload_cli_" + std::to_string(getpid()));
    fs::remove_all(home);
    fs::create_directories(home / "trusted");
    fs::create_directories(release);
    ASSERT_EQ(RunCli(home, "keys new '" + (home / "release").string() + "'").status, 0);
    ASSERT_EQ(RunCli(home, "keys new '" + (home / "other").string() + "'").status, 0);
    fs::copy_file(home / "release.pub", home / "trusted" / "release.pub");
  }
  void TearDown() override { fs::remove_all(home); }

  fs::path Firmware(const std::string& name, uint8_t seed) {
    THexFile hex(kFlash);
    for (int i = 0; i < 300; ++i) hex.data[i] = static_cast<uint8_t>(i * 7 + seed);
    const fs::path file = release / name;
    // EXPECT rather than ASSERT, because ASSERT cannot return from a function that returns a path.
    EXPECT_EQ(hex.StoreHex(file), 0) << hex.errorText;
    return file;
  }
  void Sign(const fs::path& file, const char* key) {
    // The key is named by base name; ".key" is appended here.
    ASSERT_EQ(RunCli(home, std::string("sign --key '") + (home / key).string() + ".key' '" + file.string() + "'").status,
              0);
  }
  // An upload to a fresh unit; the unit's flash afterwards.
  TCliRun Upload(const std::string& program, const std::string& arguments, bool policy, std::vector<uint8_t>& flash) {
    const fs::path dump = home / "unit.hex";
    // Removed first so a dump left by an earlier upload cannot be read as this unit's flash.
    fs::remove(dump);
    TCliRun run;
    {
      TZeksimProcess sim(home, kCom, {"--preset", "m328", "--set", "lock=0xFC", "--dump-hex", dump.string()});
      const std::string command = "'" + program + "' upload --port COM" + std::to_string(kCom) + " --timeout 10 " + arguments;
      // Going through env sets the policy variable for this child only, never for the test process
      // or later runs.
      run = RunProgram(home, "env", std::string(policy ? "RIZAVAZI_REQUIRE_SIGNED=1 " : "") + command);
      EXPECT_EQ(sim.Stop(), 0);
    }
    THexFile hex(kFlash);
    EXPECT_EQ(hex.LoadHex(dump), 0) << hex.errorText;
    flash.assign(hex.data.get(), hex.data.get() + 300);
    return run;
  }

  fs::path home;
  // Computed the same way as home in SetUp, because member initialisers run before SetUp has set
  // home.
  fs::path release = fs::temp_directory_path() / ("signed_upload_cli_" + std::to_string(getpid())) / "release";
};

struct TCase {
  const char* what;
  void (*prepare)(TSignedUploadTest& t, const fs::path& file);
  // 3 is the refusal status; 0 means the upload went through.
  int exitWithout, exitWith;  // without and with the policy
  const char* said;           // in the refusal, or the signer line of an upload
};

const TCase kCases[] = {
    {"trusted", [](TSignedUploadTest& t, const fs::path& f) { t.Sign(f, "release"); }, 0, 0, ": signed by release ("},
    {"unsigned", [](TSignedUploadTest&, const fs::path&) {}, 0, 3, ": unsigned, and this station uploads only"},
    {"untrusted key",
     [](TSignedUploadTest& t, const fs::path& f) {
       // Signed by a key that is not in the trusted directory; its public key sits beside the
       // firmware instead, which is accepted only without the policy.
       t.Sign(f, "other");
       fs::copy_file(t.home / "other.pub", t.release / "other.pub");
     },
     0, 3, "signed by key 'other' ("},
    {"changed byte",
     [](TSignedUploadTest& t, const fs::path& f) {
       t.Sign(f, "release");
       // Seed 2 gives different bytes under the signed name, so the signature left in place no
       // longer fits and even the run without the policy refuses.
       const fs::path changed = t.Firmware("changed.hex", 2);
       fs::rename(changed, f);
     },
     3, 3, "the signature does not match the file"},
    {"renamed after signing",
     [](TSignedUploadTest& t, const fs::path& f) {
       // Same seed, so the same bytes as f; only the name the signature was made for differs.
       const fs::path before = t.Firmware("261212a_holmet2_v80.hex", 1);
       t.Sign(before, "release");
       fs::rename(before.string() + ".sig", f.string() + ".sig");
     },
     3, 3, "changed or renamed after signing"},
    {"sig of wrong length",
     [](TSignedUploadTest&, const fs::path& f) { std::ofstream(f.string() + ".sig") << "QUJD\n"; }, 3, 3,
     "the signature has 3 bytes, not 64"},
    {"sig not base64",
     [](TSignedUploadTest&, const fs::path& f) { std::ofstream(f.string() + ".sig") << "not base64 at all\n"; }, 3,
     3, "not one line of base64"},
    {"trusted key file not a key",
     [](TSignedUploadTest& t, const fs::path& f) {
       t.Sign(f, "release");
       std::ofstream(t.home / "trusted" / "release.pub", std::ios::trunc) << "not a key\n";
     },
     3, 3, "release.pub: not an Ed25519 public key"},
};

TEST_F(TSignedUploadTest, EverySignatureWithAndWithoutThePolicy) {
  std::vector<uint8_t> untouched;
  // Baseline flash of a unit no upload reached, since the file does not exist.
  Upload(RIZAVAZI_CLI, "'" + (home / "missing-on-purpose.hex").string() + "'", false, untouched);
  for (const TCase& c : kCases) {
    for (const bool policy : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (policy ? " with the policy" : " without the policy"));
      // Every case starts from an empty release directory, so no .sig or .pub from the previous
      // case remains.
      fs::remove_all(release);
      fs::create_directories(release);
      fs::copy_file(home / "release.pub", home / "trusted" / "release.pub", fs::copy_options::overwrite_existing);
      const fs::path file = Firmware("261212a_holmet2_v81.hex", 1);
      c.prepare(*this, file);
      std::vector<uint8_t> flash;
      const TCliRun run = Upload(RIZAVAZI_CLI, "'" + file.string() + "'", policy, flash);
      const int expected = policy ? c.exitWith : c.exitWithout;
      EXPECT_EQ(run.status, expected) << run.out << run.err;
      if (expected == 3) {
        EXPECT_TRUE(Has(run.out + run.err, file.string() + ": ")) << run.out << run.err;
        // Equal to the baseline means not one page was written before the refusal.
        EXPECT_EQ(flash, untouched) << "refused before the first page";
      } else {
        EXPECT_EQ(flash[10], static_cast<uint8_t>(10 * 7 + 1)) << "uploaded";
      }
      // For accepted uploads only the trusted case prints a signer line worth checking.
      if (expected == 3 || std::string(c.what) == "trusted") {
        EXPECT_TRUE(Has(run.out + run.err, c.said)) << run.out << run.err;
      }
    }
  }
}

TEST_F(TSignedUploadTest, VerifySaysWhoSignedEachFile) {
  const fs::path good = Firmware("261212a_holmet2_v81.hex", 1);
  const fs::path bare = Firmware("261212b_holmet2_v81.hex", 1);
  Sign(good, "release");
  const TCliRun one = RunCli(home, "verify '" + good.string() + "'");
  EXPECT_EQ(one.status, 0);
  EXPECT_TRUE(Has(one.out, good.string() + ": signed by release (")) << one.out;
  const TCliRun both = RunCli(home, "verify '" + good.string() + "' '" + bare.string() + "'");
  // One unsigned file among those given makes the whole verify exit 3.
  EXPECT_EQ(both.status, 3);
  EXPECT_TRUE(Has(both.out, bare.string() + ": unsigned\n")) << both.out;
  // The private key must be readable and writable by its owner alone.
  EXPECT_EQ(fs::status(home / "release.key").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// The record keeps who signed each upload: `history --signer` finds the rows
// by the key's name, its fingerprint or "unsigned", and every output form
// names the signer (CSV and JSON after all the older columns).
TEST_F(TSignedUploadTest, HistoryFindsAndShowsTheSignerOfEachUpload) {
  const fs::path signedFile = Firmware("261212a_holmet2_v81.hex", 1);
  const fs::path bare = Firmware("261212b_holmet2_v81.hex", 2);
  Sign(signedFile, "release");
  std::vector<uint8_t> flash;
  // Two uploads, one signed and one not, give the record two rows to filter.
  ASSERT_EQ(Upload(RIZAVAZI_CLI, "'" + signedFile.string() + "'", false, flash).status, 0);
  ASSERT_EQ(Upload(RIZAVAZI_CLI, "'" + bare.string() + "'", false, flash).status, 0);
  const TCliRun fingerprint = RunCli(home, "verify '" + signedFile.string() + "'");
  const size_t open = fingerprint.out.find(": signed by release (");
  ASSERT_NE(open, std::string::npos) << fingerprint.out;
  // The fingerprint is taken as the 64 characters after the opening parenthesis.
  const std::string key = fingerprint.out.substr(open + std::strlen(": signed by release ("), 64);

  const struct {
    std::string filter;
    const fs::path* file;
    std::string signer, signerFingerprint;
  } finds[] = {{"release", &signedFile, "release", key},
               {key, &signedFile, "release", key},
               {"unsigned", &bare, "unsigned", ""}};
  for (const auto& f : finds) {
    SCOPED_TRACE(f.filter);
    const TCliRun json = RunCli(home, "history --json --signer '" + f.filter + "'");
    ASSERT_EQ(json.status, 0) << json.err;
    // Each filter must find exactly one JSON line.
    ASSERT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 1) << json.out;
    EXPECT_TRUE(Has(json.out, "\"file\":\"" + f.file->string() + "\"")) << json.out;
    EXPECT_TRUE(Has(json.out, ",\"signer\":\"" + f.signer + "\",\"signerFingerprint\":\"" + f.signerFingerprint +
                                  "\"}"))
        << json.out;
  }
  // A filter matching no row prints nothing at all.
  EXPECT_EQ(RunCli(home, "history --json --signer other").out, "") << "no upload of a file signed by 'other'";

  const TCliRun csv = RunCli(home, "history --csv --signer release");
  // CSV lines end in CR LF; the signer columns come last.
  EXPECT_TRUE(Has(csv.out, ",programVersion,signer,signerFingerprint\r\n")) << csv.out;
  EXPECT_TRUE(Has(csv.out, ",release," + key + "\r\n")) << csv.out;
  const TCliRun table = RunCli(home, "history");
  EXPECT_TRUE(Has(table.out, "  signer    file / message\n")) << table.out;
  EXPECT_TRUE(Has(table.out, "  release   261212a_holmet2_v81.hex\n")) << table.out;
  EXPECT_TRUE(Has(table.out, "  unsigned  261212b_holmet2_v81.hex\n")) << table.out;
}

TEST_F(TSignedUploadTest, UpdaterCarriesTheSignatureAndIsJudgedByIt) {
  const fs::path cli = home / "261212a_rizavazi-cli";
  fs::copy_file(RIZAVAZI_CLI, cli);
  const fs::path signedFile = Firmware("261212a_holmet2_v81.hex", 1);
  Sign(signedFile, "release");
  ASSERT_EQ(RunProgram(home, cli.string(), "updater '" + signedFile.string() + "'").status, 0);
  // The updater is written beside the firmware file, named after it with "_uploader.exe".
  const fs::path updater = release / "261212a_holmet2_v81_uploader.exe";
  const TCliRun verified = RunProgram(home, cli.string(), "archive verify '" + updater.string() + "'");
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
  EXPECT_TRUE(Has(verified.out, "261212a_holmet2_v81.hex: signed by release (")) << verified.out;
  std::vector<uint8_t> flash;
  // No file argument: the updater uploads what it carries, and passes the policy.
  const TCliRun uploaded = Upload(updater.string(), "", true, flash);
  EXPECT_EQ(uploaded.status, 0) << uploaded.out << uploaded.err;

  // Built from the file unsigned: it reads as unsigned, and the policy refuses it.
  fs::remove(signedFile.string() + ".sig");
  // Removed so the rebuild below is the only updater on disk.
  fs::remove(updater);
  ASSERT_EQ(RunProgram(home, cli.string(), "updater '" + signedFile.string() + "'").status, 0);
  const TCliRun bare = RunProgram(home, cli.string(), "archive verify '" + updater.string() + "'");
  EXPECT_EQ(bare.status, 3);
  EXPECT_TRUE(Has(bare.out, "261212a_holmet2_v81.hex: unsigned")) << bare.out;
  std::vector<uint8_t> untouched, after;
  // A fresh baseline, since the unit in each Upload call starts anew.
  Upload(RIZAVAZI_CLI, "'" + (home / "missing-on-purpose.hex").string() + "'", false, untouched);
  const TCliRun refused = Upload(updater.string(), "", true, after);
  EXPECT_EQ(refused.status, 3) << refused.out << refused.err;
  EXPECT_TRUE(Has(refused.out + refused.err, "261212a_holmet2_v81.hex: unsigned, and this station uploads only"))
      << refused.out << refused.err;
  EXPECT_EQ(after, untouched) << "refused before the first page";
  EXPECT_EQ(Upload(updater.string(), "", false, after).status, 0) << "without the policy it uploads as before";
  // Same firmware bytes as the signed build, so the flash matches the first upload.
  EXPECT_EQ(after, flash) << "the updater's firmware went in";
}

}  // namespace
