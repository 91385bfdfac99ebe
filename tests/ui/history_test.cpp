// The production record in the window: an upload and a refusal become rows
// the History dialog lists and filters and exports to CSV, the head panel
// names the unit's last programming on this PC, and a record that cannot be
// written leaves the upload's success with one warning line.

#include <QComboBox>
#include <QLabel>
#include <QTableWidget>
#include <fstream>
#include <sstream>

#include "archive/job_record.h"
#include "ui/history_dialog.h"
#include "window_unit_fixture.h"

namespace {

QColor Bg(QWidget* w) { return Background(w); }

class CFixedClock : public IWallClock {
 public:
  int64_t NowMs() const override { return now; }
  int64_t now = 1797167107000;  // 2026-12-13T13:05:07Z
};

struct WindowHistory : WindowOnUnit {
  void SetUp() override {
    WindowOnUnit::SetUp();
    unsetenv("RIZAVAZI_RECORD");
  }
  void TearDown() override {
    unsetenv("RIZAVAZI_RECORD");
    WindowOnUnit::TearDown();
  }
  TFormEnvironment RecordedEnvironment() {
    TFormEnvironment e = UnitEnvironment();
    e.recordClock = &clock;
    e.chooseFile = [this](TFileDialog kind, const std::string&) {
      return kind == TFileDialog::HistoryCsv ? (home / "jobs.csv").string() : std::string();
    };
    return e;
  }
  // Uploads the chosen file; the status line's last word.
  std::string Upload() {
    Control<QPushButton>("ButtonUpload")->click();
    TickUntil([&] { return !JobPending(form->Channel()) && form->uploadRequest == 0; }, 6000, 1);
    TickUntil([&] { return !JobPending(form->Channel()); }, 2000, 1);  // the head read after it
    return Text("LabelInfo");
  }
  int Rows() { return Control<QTableWidget>("HistoryTable")->rowCount(); }
  std::string Cell(int row, int column) {
    return Control<QTableWidget>("HistoryTable")->item(row, column)->text().toStdString();
  }

  CFixedClock clock;
};

TEST_F(WindowHistory, AnUploadIsListedFilteredExportedAndNamedInTheHeadPanel) {
  StartUnit("m328", LockUnit);
  Open(RecordedEnvironment());
  const fs::path firmware = WriteFirmware("261212A_holmet2_v81.hex", 0x1000);
  Control<QLineEdit>("EditFile")->setText(QString::fromStdString(firmware.string()));
  ASSERT_TRUE(ConnectAndReadHead());
  EXPECT_EQ(Text("LabelRecord"), "") << "no upload of this unit on record yet";
  auto* note = Control<QLineEdit>("EditNote");
  note->setText("bench 4, \"B\" ok");
  form->OnNoteChange();
  ASSERT_EQ(Upload(), "HEX succesfully uploaded");
  form->RefreshPanel();
  EXPECT_EQ(Text("LabelRecord"), "Programmed here 2026-12-13 13:05 UTC with 261212A_holmet2_v81.hex");

  form->OpenHistory();
  THistoryDialog* history = form->History();
  ASSERT_NE(history, nullptr);
  // Newest first: the upload, then the head read after Connect.
  ASSERT_EQ(Rows(), 2);
  EXPECT_EQ(Cell(0, 1), "upload");
  EXPECT_EQ(Cell(0, 2), "COM" + std::to_string(kCom));
  EXPECT_EQ(Cell(0, 4), "261212A_holmet2_v81.hex");
  EXPECT_EQ(Cell(0, 5), "done");
  EXPECT_EQ(Cell(1, 1), "head-read");
  const std::string serial = Cell(0, 3);
  EXPECT_FALSE(serial.empty());

  auto* serialFilter = Control<QLineEdit>("HistorySerial");
  auto* resultFilter = Control<QComboBox>("HistoryResult");
  struct TCase {
    std::string serial;
    const char* result;
    int rows;
  };
  for (const TCase& c : {TCase{serial, "all", 2}, TCase{"240101-000000-0000a", "all", 0}, TCase{"", "failed", 0},
                         TCase{serial, "done", 2}}) {
    serialFilter->setText(QString::fromStdString(c.serial));
    resultFilter->setCurrentText(c.result);
    EXPECT_EQ(Rows(), c.rows) << c.serial << " " << c.result;
  }

  resultFilter->setCurrentText("all");
  serialFilter->clear();
  ASSERT_TRUE(history->ExportCsv());
  std::ifstream csv(home / "jobs.csv", std::ios::binary);
  std::stringstream text;
  text << csv.rdbuf();
  EXPECT_EQ(text.str().rfind("id,job,started,", 0), 0u) << text.str();
  EXPECT_NE(text.str().find(",\"bench 4, \"\"B\"\" ok\","), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("2026-12-13T13:05:07.000Z"), std::string::npos) << text.str();
}

TEST_F(WindowHistory, ARefusedUploadIsKept) {
  StartUnit("m328");  // unlocked: the checks refuse
  Open(RecordedEnvironment());
  const fs::path firmware = WriteFirmware("261212A_holmet2_v81.hex", 0x800);
  Control<QLineEdit>("EditFile")->setText(QString::fromStdString(firmware.string()));
  ASSERT_TRUE(ConnectAndReadHead());
  Control<QPushButton>("ButtonUpload")->click();
  Ticks(1);
  form->OpenHistory();
  ASSERT_GE(Rows(), 1);
  EXPECT_EQ(Cell(0, 1), "upload");
  EXPECT_EQ(Cell(0, 5), "refused");
  EXPECT_EQ(Cell(0, 7), "Ignition NOT Locked, programming disabled !");
}

// The window's row keeps the question with the answer in one text, unlike
// rizavazi-cli's "Upload cancelled" with the question as its detail.
TEST_F(WindowHistory, AnUploadAnsweredNoIsKeptWithItsQuestion) {
  StartUnit("m328", LockUnit);
  Open(RecordedEnvironment());
  const fs::path firmware = WriteFirmware("261212A_holmet2_v86.hex", 0x800);  // another hardware's name
  Control<QLineEdit>("EditFile")->setText(QString::fromStdString(firmware.string()));
  ASSERT_TRUE(ConnectAndReadHead());
  Control<QPushButton>("ButtonUpload")->click();
  Ticks(1);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].style, TBoxStyle::WarningYesNo);
  form->OpenHistory();
  ASSERT_GE(Rows(), 1);
  EXPECT_EQ(Cell(0, 5), "refused");
  // One line in the cell; the whole text, line break and all, in its tooltip.
  EXPECT_EQ(Cell(0, 7), "Name of HEX doesn't correspond HW Key !!! / Program anyway ??? - answered No");
  EXPECT_EQ(Control<QTableWidget>("HistoryTable")->item(0, 7)->toolTip().toStdString(),
            "Name of HEX doesn't correspond HW Key !!!\nProgram anyway ??? - answered No");
}

TEST_F(WindowHistory, ARecordThatCannotBeWrittenLeavesTheUploadDone) {
  setenv("RIZAVAZI_RECORD", "/dev/null/record.sqlite", 1);
  StartUnit("m328", LockUnit);
  Open(RecordedEnvironment());
  const fs::path firmware = WriteFirmware("261212A_holmet2_v81.hex", 0x800);
  Control<QLineEdit>("EditFile")->setText(QString::fromStdString(firmware.string()));
  ASSERT_TRUE(ConnectAndReadHead());
  EXPECT_EQ(Upload(), "HEX succesfully uploaded");
  form->RefreshPanel();
  const std::string warning = Text("LabelRecord");
  EXPECT_EQ(warning,
            "The production record was not written (cannot open /dev/null/record.sqlite: unable to open database "
            "file); the job goes on");
  EXPECT_EQ(Bg(Control("LabelInfo")), kLime);
}

}  // namespace
