// Signed firmware in the window, tick by tick against a simulated locked
// holmet2 unit: every kind of signature with and without the station's
// policy (a refusal is one error box naming the file and its reason, before
// the first page, kept in the record as refused with the signer; an accepted
// file is written and recorded with its signer), and the signer on the file
// line, of a chosen file and of AUTO's pick; a file
// replaced after its check is not what goes in.

#include <sys/stat.h>

#include <QCheckBox>
#include <QTableWidget>
#include <cstdlib>

#include "archive/ed25519_key.h"
#include "archive/firmware_signature.h"
#include "archive/job_record.h"
#include "archive/job_recorder.h"
#include "window_unit_fixture.h"

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<uint8_t> FileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SignedWindow : public WindowOnUnit {
 protected:
  void SetUp() override {
    WindowOnUnit::SetUp();
    unsetenv("RIZAVAZI_REQUIRE_SIGNED");
    unsetenv("RIZAVAZI_RECORD");
    releasePem = NewEd25519KeyPair().value();
    otherPem = NewEd25519KeyPair().value();
    release = home / "release";
    fs::create_directories(release);
  }
  void TearDown() override {
    unsetenv("RIZAVAZI_REQUIRE_SIGNED");
    WindowOnUnit::TearDown();
  }

  // The table's cases prepare their files with these.
 public:
  // A HEX file in the release folder; `seed` makes its bytes differ.
  fs::path Firmware(const std::string& name, uint8_t seed) {
    THexFile hex(kSize);
    for (uint32_t a = 0; a < kSize; ++a) hex.data[a] = static_cast<uint8_t>(a * 7 + (a >> 8) + seed);
    const fs::path file = release / name;
    EXPECT_EQ(hex.StoreHex(file), 0) << hex.errorText;
    return file;
  }
  void Sign(const fs::path& file, const TKeyPairPem& key) {
    const auto signature = SignWithPem(key.privatePem, SignedMessage(file.filename().string(), FileBytes(file)));
    ASSERT_TRUE(signature);
    std::ofstream(file.string() + ".sig") << Base64Line(signature->data(), signature->size()) << "\n";
  }
  void Trust(const TKeyPairPem& key, const std::string& name) {
    fs::create_directories(home / "trusted");
    std::ofstream(home / "trusted" / (name + ".pub"), std::ios::trunc) << key.publicPem;
  }
  fs::path TrustedDirectory() const { return home / "trusted"; }
  fs::path release;
  TKeyPairPem releasePem, otherPem;

 protected:

  // A fresh locked unit and window with `file` chosen; the unit's head read.
  // `answerer` answers the boxes in place of the script.
  void OpenStation(const fs::path& file, TBoxAnswerer answerer = nullptr) {
    form.reset();
    if (unit) {
      unit->Stop();
      ports->UnregisterPort(kCom);
      line = std::make_shared<CVirtualLine>();
    }
    StartUnit("m328", LockUnit);
    TFormEnvironment e = UnitEnvironment();
    if (answerer) e.answerBox = std::move(answerer);
    Open(std::move(e));
    Control<QLineEdit>("EditFile")->setText(QString::fromStdString(file.string()));
    ASSERT_TRUE(ConnectAndReadHead());
  }
  std::vector<uint8_t> WholeFlash() { return unit->With([](CUnitEngine& e) { return e.Image().flash; }); }
  // The record's newest upload row.
  TJobRow LastUpload() {
    std::string error;
    auto record = CJobRecord::Open(home / "record.sqlite", error);
    EXPECT_TRUE(record) << error;
    std::vector<TJobRow> rows;
    TRecordFilter filter;
    if (record) {
      EXPECT_TRUE(record->Query(filter, rows, error)) << error;
    }
    for (const TJobRow& r : rows)
      if (r.job == "upload") return r;
    ADD_FAILURE() << "no upload row";
    return {};
  }

  static constexpr uint32_t kSize = 0x1000;
};

struct TCase {
  const char* what;
  void (*prepare)(SignedWindow& t, const fs::path& file);
  bool goesWithout, goesWith;  // without and with the policy
  const char* said;            // in the refusal
  const char* signer;          // the record's signer
};

const TCase kCases[] = {
    {"trusted", [](SignedWindow& t, const fs::path& f) { t.Sign(f, t.releasePem); }, true, true, "", "release"},
    {"unsigned", [](SignedWindow&, const fs::path&) {}, true, false,
     ": unsigned, and this station uploads only firmware signed by a trusted key", "unsigned"},
    {"untrusted key",
     [](SignedWindow& t, const fs::path& f) {
       t.Sign(f, t.otherPem);
       std::ofstream(t.release / "other.pub") << t.otherPem.publicPem;  // names the signer, trusts nothing
     },
     true, false, "signed by key 'other' (", "other"},
    {"changed byte",
     [](SignedWindow& t, const fs::path& f) {
       t.Sign(f, t.releasePem);
       const fs::path changed = t.Firmware("changed.hex", 2);  // still a valid HEX
       fs::rename(changed, f);
     },
     false, false, "the signature does not match the file", "INVALID"},
    {"renamed after signing",
     [](SignedWindow& t, const fs::path& f) {
       const fs::path before = t.Firmware("261212A_holmet2_v80.hex", 1);
       t.Sign(before, t.releasePem);
       fs::rename(before, f);
       fs::rename(before.string() + ".sig", f.string() + ".sig");
     },
     false, false, "changed or renamed after signing", "INVALID"},
    {"sig of wrong length", [](SignedWindow&, const fs::path& f) { std::ofstream(f.string() + ".sig") << "QUJD\n"; },
     false, false, "the signature has 3 bytes, not 64", "INVALID"},
    {"sig not base64",
     [](SignedWindow&, const fs::path& f) { std::ofstream(f.string() + ".sig") << "not base64 at all\n"; }, false,
     false, "the signature file is not one line of base64", "INVALID"},
    {"trusted key file not a key",
     [](SignedWindow& t, const fs::path& f) {
       t.Sign(f, t.releasePem);
       std::ofstream(t.TrustedDirectory() / "release.pub", std::ios::trunc) << "not a key\n";
     },
     false, false, "release.pub: not an Ed25519 public key", "INVALID"},
};

TEST_F(SignedWindow, EverySignatureWithAndWithoutThePolicy) {
  for (const TCase& c : kCases) {
    for (const bool policy : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (policy ? " with the policy" : " without the policy"));
      fs::remove_all(release);
      fs::create_directories(release);
      Trust(releasePem, "release");
      const fs::path file = Firmware("261212A_holmet2_v81.hex", 1);
      c.prepare(*this, file);
      const std::vector<uint8_t> written = FileBytes(file);
      if (policy) setenv("RIZAVAZI_REQUIRE_SIGNED", "1", 1);
      else unsetenv("RIZAVAZI_REQUIRE_SIGNED");
      OpenStation(file);
      boxes.shown.clear();
      const std::vector<uint8_t> before = WholeFlash();
      ASSERT_TRUE(UploadEnded());
      const bool goes = policy ? c.goesWith : c.goesWithout;
      const TJobRow row = LastUpload();
      EXPECT_EQ(row.signer, c.signer);
      if (goes) {
        EXPECT_TRUE(boxes.shown.empty()) << boxes.shown[0].text;
        EXPECT_EQ(Text("LabelInfo"), "HEX succesfully uploaded");
        THexFile expected(kSize);
        ASSERT_EQ(expected.LoadHex(file), 0);
        const std::vector<uint8_t> flash = Flash(0, kSize);
        EXPECT_TRUE(std::equal(flash.begin(), flash.end(), expected.data.get())) << "the file went in";
        EXPECT_EQ(row.result, TRecordResult::kDone);
      } else {
        ASSERT_EQ(boxes.shown.size(), 1u);
        const TShownBox& box = boxes.shown[0];
        EXPECT_EQ(box.caption, "Error");
        EXPECT_EQ(box.style, TBoxStyle::ErrorOk);
        EXPECT_EQ(box.text.rfind(file.string() + ": ", 0), 0u) << box.text;
        EXPECT_TRUE(Has(box.text, c.said)) << box.text;
        EXPECT_TRUE(WholeFlash() == before) << "refused before the first page";
        EXPECT_EQ(row.result, TRecordResult::kRefused);
        EXPECT_EQ(row.message, box.text);
        EXPECT_NE(Text("LabelInfo"), "HEX succesfully uploaded");
      }
      EXPECT_EQ(FileBytes(file), written) << "the file is read, never changed";
    }
  }
}

// The file line says who signed the file the operator chose, red when an
// upload would refuse it; the whole fingerprint or the fault is its tooltip.
TEST_F(SignedWindow, TheFileLineNamesWhoSignedTheChosenFile) {
  Trust(releasePem, "release");
  const fs::path trusted = Firmware("261212A_holmet2_v81.hex", 1);
  Sign(trusted, releasePem);
  const fs::path untrusted = Firmware("261212B_holmet2_v81.hex", 1);
  Sign(untrusted, otherPem);
  std::ofstream(release / "other.pub") << otherPem.publicPem;
  const fs::path bare = Firmware("261212C_holmet2_v81.hex", 1);
  const fs::path changed = Firmware("261212D_holmet2_v81.hex", 1);
  Sign(changed, releasePem);
  std::ofstream(changed, std::ios::app) << ":00000001FF\n";
  const std::string releaseFingerprint = KeyFingerprint(PublicKeyOfPem(releasePem.publicPem).value());

  fs::path chosen;
  TFormEnvironment e = Environment();
  e.chooseFile = [&](TFileDialog, const std::string&) { return chosen.string(); };
  Open(std::move(e));
  auto* label = Control<QLabel>("LabelSigner");
  const QColor green{0, 128, 0};
  const struct {
    const fs::path* file;
    bool policy;
    std::string shown, tip;
    QColor colour;
  } cases[] = {
      {&trusted, false, "signed by release (" + releaseFingerprint.substr(0, 8) + "\u2026)",
       "signed by release (" + releaseFingerprint + ")", green},
      {&trusted, true, "signed by release (" + releaseFingerprint.substr(0, 8) + "\u2026)",
       "signed by release (" + releaseFingerprint + ")", green},
      {&untrusted, false, "untrusted key 'other' (", "signed by an untrusted key 'other' (", kFontColour},
      {&untrusted, true, "untrusted key 'other' (", "signed by an untrusted key 'other' (", kRed},
      {&bare, false, "unsigned", "unsigned", kFontColour},
      {&bare, true, "unsigned", "unsigned", kRed},
      {&changed, false, "INVALID signature", "INVALID: the signature does not match the file", kRed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file->filename().string() + (c.policy ? " with the policy" : " without the policy"));
    if (c.policy) setenv("RIZAVAZI_REQUIRE_SIGNED", "1", 1);
    else unsetenv("RIZAVAZI_REQUIRE_SIGNED");
    chosen = *c.file;
    form->SetFile(Control("ButtonSetFile"));
    ASSERT_EQ(Text("EditFile"), c.file->string());
    EXPECT_EQ(label->text().toStdString().rfind(c.shown, 0), 0u) << label->text().toStdString();
    EXPECT_EQ(label->toolTip().toStdString().rfind(c.tip, 0), 0u) << label->toolTip().toStdString();
    EXPECT_EQ(FontColour(label), c.colour);
    EXPECT_TRUE(Covered(label).empty()) << Covered(label)[0];
  }
  // A path that is no file says nothing of a signer.
  Control<QLineEdit>("EditFile")->setText(QString::fromStdString((release / "missing.hex").string()));
  EXPECT_EQ(label->text().toStdString(), "");
  const fs::path pipe = release / "261212E_holmet2_v81.hex";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  Control<QLineEdit>("EditFile")->setText(QString::fromStdString(pipe.string()));
  EXPECT_EQ(label->text().toStdString(), "") << "a pipe is not read";
}

// AUTO under the policy passes over a newer unsigned file and picks the
// newest signed one; the file line names its signer either way.
TEST_F(SignedWindow, AutoNamesTheSignerOfTheFileItPicked) {
  WriteFile(home / "test_tavrel.txt", "PC7\n");  // the station file brings the AUTO button
  Trust(releasePem, "release");
  const fs::path share = home / "share";
  fs::create_directories(share);
  std::ofstream(home / "auto_dirs.ini") << "[AUTO]\n0x0085=" << share.string() << "/\n";
  const fs::path signedFile = Firmware("250315B_holmet2_v81.hex", 1);
  Sign(signedFile, releasePem);
  fs::rename(signedFile, share / signedFile.filename());
  fs::rename(signedFile.string() + ".sig", (share / signedFile.filename()).string() + ".sig");
  const fs::path newer = Firmware("261212A_holmet2_v81.hex", 1);
  fs::rename(newer, share / newer.filename());
  const struct {
    bool policy;
    fs::path picked;
    std::string signer;
  } cases[] = {{true, share / signedFile.filename(), "signed by release ("},
               {false, share / newer.filename(), "unsigned"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy ? "with the policy" : "without the policy");
    if (c.policy) setenv("RIZAVAZI_REQUIRE_SIGNED", "1", 1);
    else unsetenv("RIZAVAZI_REQUIRE_SIGNED");
    OpenStation("");
    // The mode is a setting: the second window opens in it.
    if (form->Settings().autoMode != TAutoMode::kOn) Control<QPushButton>("ButtonAuto")->click();
    ASSERT_TRUE(TickUntil([&] { return Text("EditFile") == c.picked.string(); }, 200)) << Text("EditFile");
    EXPECT_EQ(Control<QLabel>("LabelSigner")->text().toStdString().rfind(c.signer, 0), 0u)
        << Control<QLabel>("LabelSigner")->text().toStdString();
  }
}

// The file is replaced while a question holds the upload, after its
// signature was checked: what goes into the unit, and what the record
// hashes, are the bytes that were checked.
TEST_F(SignedWindow, AFileReplacedAfterItsCheckIsNotWhatGoesIn) {
  Trust(releasePem, "release");
  setenv("RIZAVAZI_REQUIRE_SIGNED", "1", 1);
  const fs::path file = Firmware("261212A_holmet2_v86.hex", 1);  // another hardware's name: a question
  Sign(file, releasePem);
  const std::vector<uint8_t> checked = FileBytes(file);
  THexFile released(kSize);
  ASSERT_EQ(released.LoadHex(file), 0);
  std::vector<uint8_t> swapped;
  OpenStation(file, [&](const std::string& text, const std::string& caption, TBoxStyle style) {
    boxes.shown.push_back({text, caption, style});
    Firmware(file.filename().string(), 9);  // a valid HEX the key never signed
    swapped = FileBytes(file);
    return TBoxAnswer::Yes;
  });
  ASSERT_TRUE(UploadEnded());
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].Said(), "Name of HEX doesn't correspond HW Key !!!\nProgram anyway ???");
  ASSERT_NE(swapped, checked);
  EXPECT_EQ(Text("LabelInfo"), "HEX succesfully uploaded");
  const std::vector<uint8_t> flash = Flash(0, kSize);
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), released.data.get())) << "the checked bytes went in";
  const TJobRow row = LastUpload();
  std::string sha256;
  int64_t size = 0;
  ASSERT_TRUE(BytesDigest(checked, sha256, size));
  EXPECT_EQ(row.fileSha256, sha256);
  EXPECT_EQ(row.fileSize, static_cast<int64_t>(checked.size()));
  EXPECT_EQ(row.signer, "release");

  // The window's History names the signer, the whole fingerprint pointed at.
  form->OpenHistory();
  auto* table = Control<QTableWidget>("HistoryTable");
  ASSERT_GE(table->rowCount(), 1);
  ASSERT_EQ(table->columnCount(), 11);
  EXPECT_EQ(table->horizontalHeaderItem(10)->text().toStdString(), "Signer");
  EXPECT_EQ(table->item(0, 1)->text().toStdString(), "upload");
  EXPECT_EQ(table->item(0, 10)->text().toStdString(), "release");
  EXPECT_EQ(table->item(0, 10)->toolTip().toStdString(),
            "release (" + KeyFingerprint(PublicKeyOfPem(releasePem.publicPem).value()) + ")");
}

}  // namespace
