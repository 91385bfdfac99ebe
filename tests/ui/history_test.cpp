// The production record in the window: an upload and a refusal become rows
// the History dialog lists and filters and exports to CSV, the head panel
// names the unit's last programming on this PC, and a record that cannot be
// written leaves the upload's success with one warning line.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>
#include <fstream>
#include <sstream>

#include "archive/job_record.h"
#include "tests/support/pg_test_server.h"
#include "tests/support/sqlite_query.h"
#include "ui/history_dialog.h"
#include "ui/record_chart_view.h"
#include "window_unit_fixture.h"

namespace {

// Short name for the fixture's Background, used for the colour checks on result labels.
QColor Bg(QWidget* w) { return Background(w); }

// Gives the record a fixed NowMs, so started times, the chart's day and the head panel's
// "Programmed here" text are the same on every run; RecordedEnvironment hands it to the window as
// recordClock.
class CFixedClock : public IWallClock {
 public:
  int64_t NowMs() const override { return now; }
  int64_t now = 1797167107000;  // 2026-12-13T13:05:07Z
};

// SetUp clears RIZAVAZI_RECORD so the record goes to its default file (home / record.sqlite, which
// SqlAnswer reads below). TearDown clears it and RIZAVAZI_RECORD_SERVER, so one test's record path
// or line server does not carry into the next test.
struct WindowHistory : WindowOnUnit {
  void SetUp() override {
    WindowOnUnit::SetUp();
    unsetenv("RIZAVAZI_RECORD");
  }
  void TearDown() override {
    unsetenv("RIZAVAZI_RECORD");
    unsetenv("RIZAVAZI_RECORD_SERVER");
    WindowOnUnit::TearDown();
  }
  // Same as the unit environment, but with the fixed clock and a chooser that answers only the
  // History CSV dialog, always with home / jobs.csv; every other dialog gets an empty path.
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
    // The first wait ends when the channel is idle and the upload request has gone back to kNone;
    // the second also waits out the head read that the window queues after the upload, so the
    // record and panel are settled before the status line is read.
    Control<QPushButton>("ButtonUpload")->click();
    TickUntil([&] { return !JobPending(form->Channel()) && form->UploadRequest() == TRequest::kNone; }, 6000, 1);
    TickUntil([&] { return !JobPending(form->Channel()); }, 2000, 1);  // the head read after it
    return Text("LabelInfo");
  }
  // Row and column counts come from the History dialog's table, so OpenHistory must come first.
  // Columns used here: 1 job, 2 port, 3 serial, 4 file, 5 result, 7 message, 8 reason, 9 note.
  int Rows() { return Control<QTableWidget>("HistoryTable")->rowCount(); }
  std::string Cell(int row, int column) {
    return Control<QTableWidget>("HistoryTable")->item(row, column)->text().toStdString();
  }
  // The jobs the chart counts, day by day: "2026-12-13 done 2".
  std::vector<std::string> ChartDays() {
    // Switches to the chart tab (index 1) before reading the chart's days.
    Control<QTabWidget>("HistoryTabs")->setCurrentIndex(1);
    std::vector<std::string> days;
    // Flattens each day's per-result counts into "day result n" strings, keeping the order of
    // Days() and of perResult.
    for (const TDayCounts& d : form->History()->Chart()->Days())
      for (const auto& [result, n] : d.perResult) days.push_back(d.day + " " + result + " " + std::to_string(n));
    return days;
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
  // setText from the test is followed by an explicit OnNoteChange, which hands the note on to the
  // rows of the jobs that come after it; the CSV check below finds the note.
  form->OnNoteChange();
  ASSERT_EQ(Upload(), "HEX succesfully uploaded");
  // The head panel is refreshed by hand before LabelRecord is read again.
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
  // Both rows carry the unit's serial, so the exact serial with "all" keeps 2, an unrelated serial
  // keeps none, "failed" matches nothing, and "done" keeps both, the head read included.
  for (const TCase& c : {TCase{serial, "all", 2}, TCase{"240101-000000-0000a", "all", 0}, TCase{"", "failed", 0},
                         TCase{serial, "done", 2}}) {
    serialFilter->setText(QString::fromStdString(c.serial));
    resultFilter->setCurrentText(c.result);
    EXPECT_EQ(Rows(), c.rows) << c.serial << " " << c.result;
  }

  resultFilter->setCurrentText("all");
  serialFilter->clear();
  // With the serial filter set, the table drops to 0 rows but the chart still shows both jobs, so
  // the filter acts only on the table.
  EXPECT_EQ(ChartDays(), std::vector<std::string>{"2026-12-13 done 2"});
  serialFilter->setText("240101-000000-0000a");
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(ChartDays(), std::vector<std::string>{"2026-12-13 done 2"}) << "the chart counts every job";
  serialFilter->clear();
  ASSERT_TRUE(history->ExportCsv());
  std::ifstream csv(home / "jobs.csv", std::ios::binary);
  std::stringstream text;
  text << csv.rdbuf();
  EXPECT_EQ(text.str().rfind("id,job,started,", 0), 0u) << text.str();
  // The note contains a comma and quotes, so its CSV field is wrapped in quotes and each quote
  // inside is doubled.
  EXPECT_NE(text.str().find(",\"bench 4, \"\"B\"\" ok\","), std::string::npos) << text.str();
  // The fixed clock's time is written in the CSV as an ISO time with milliseconds and a Z.
  EXPECT_NE(text.str().find("2026-12-13T13:05:07.000Z"), std::string::npos) << text.str();
}

// With a line's server named, the window's rows go there after each job
// without holding it; a server that is down is said in the record line, and
// the History dialog shows the whole line's rows.
TEST_F(WindowHistory, RowsGoToTheLineServerAndHistoryShowsTheWholeLine) {
  // A throwaway PostgreSQL server with a "line" database; its connection string is put in
  // RIZAVAZI_RECORD_SERVER before the unit starts and the window opens.
  CTestPgServer server;
  std::string error;
  ASSERT_TRUE(server.Create(error)) << error;
  ASSERT_EQ(server.Sql("postgres", "CREATE DATABASE line;").status, 0);
  setenv("RIZAVAZI_RECORD_SERVER", server.Conninfo("line").c_str(), 1);
  const auto serverRows = [&] { return server.Sql("line", "SELECT count(*) FROM rizavazi.jobs;").out; };
  StartUnit("m328", LockUnit);
  Open(RecordedEnvironment());
  const fs::path firmware = WriteFirmware("261212A_holmet2_v81.hex", 0x1000);
  Control<QLineEdit>("EditFile")->setText(QString::fromStdString(firmware.string()));
  ASSERT_TRUE(ConnectAndReadHead());
  ASSERT_EQ(Upload(), "HEX succesfully uploaded");
  // The rows reach the server after the job, so the count on the server is polled until it shows
  // both of this PC's rows.
  EXPECT_TRUE(TickUntil([&] { return serverRows() == "2\n"; }, 500, 20)) << serverRows();

  // With the server gone, the upload still succeeds, and the record line reports the row left
  // waiting.
  ASSERT_TRUE(server.Kill());
  ASSERT_EQ(Upload(), "HEX succesfully uploaded");
  EXPECT_TRUE(TickUntil([&] { return Text("LabelRecord") == "record server unreachable: 1 rows waiting"; }, 500, 20))
      << Text("LabelRecord");

  ASSERT_TRUE(server.Start(error)) << error;
  form->OpenHistory();
  auto* wholeLine = Control<QCheckBox>("HistoryWholeLine");
  ASSERT_TRUE(wholeLine->isEnabled());
  // The local record has 3 rows and the server only 2, because the row from the upload made while
  // the server was down never reached it; ticking "whole line" switches both the table and the
  // chart to the server's rows.
  EXPECT_EQ(Rows(), 3) << "this PC's record";
  EXPECT_EQ(ChartDays(), std::vector<std::string>{"2026-12-13 done 3"});
  wholeLine->setChecked(true);
  EXPECT_EQ(Rows(), 2) << "the line's server, which lacks the row that waits";
  EXPECT_EQ(Cell(0, 1), "upload");
  EXPECT_EQ(ChartDays(), std::vector<std::string>{"2026-12-13 done 2"});

  // More than the dialog lists: it says how many match.
  ASSERT_EQ(server.Sql("line",
                       "INSERT INTO rizavazi.jobs (record_id, row_id, revision, job, started_ms, result)"
                       " SELECT 'another station', g, 1, 'upload', 1797120000000 + g, 'failed'"
                       " FROM generate_series(1, 600) AS g;")
                .status,
            0);
  // 600 failed rows are added straight on the server, so Reload is needed to see them; 2 + 600
  // gives the 602 matches, the table stops at kShownJobs (500 per the status text), and the chart
  // counts all 602.
  form->History()->Reload();
  EXPECT_EQ(Rows(), THistoryDialog::kShownJobs);
  EXPECT_EQ(form->History()->Matching(), 602);
  EXPECT_EQ(Text("HistoryStatus").rfind("500 newest of 602 jobs of the whole line shown - ", 0), 0u)
      << Text("HistoryStatus");
  EXPECT_EQ(ChartDays(), (std::vector<std::string>{"2026-12-13 done 2", "2026-12-13 failed 600"}));
}

TEST_F(WindowHistory, ARefusedUploadIsKept) {
  // The unlocked unit makes the checks refuse before any link job, so one tick is enough for the
  // refused row to exist.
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
  // No answer is queued, so the box for the wrong hardware's name is answered No and the upload is
  // kept as refused.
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
  // /dev/null is not a directory, so nothing can be created under it and opening the record fails;
  // the upload must still end on lime with only the warning line.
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

// Yes to the wrong hardware's question programs the unit, and stays known:
// the result panel says so on yellow, the row keeps "answered Yes to: ...",
// and History marks it.
TEST_F(WindowHistory, AYesToAProtectingQuestionIsKeptAndMarked) {
  StartUnit("m328", LockUnit);
  Open(RecordedEnvironment());
  const fs::path firmware = WriteFirmware("261212A_holmet2_v86.hex", 0x800);  // another hardware's name
  Control<QLineEdit>("EditFile")->setText(QString::fromStdString(firmware.string()));
  ASSERT_TRUE(ConnectAndReadHead());
  boxes.answers = {TBoxAnswer::Yes};
  // Yes is queued before the upload, so the one question is answered Yes and the unit is
  // programmed.
  ASSERT_EQ(Upload(), "HEX succesfully uploaded");
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(Text("LabelVerdict"), "PASS");
  EXPECT_EQ(Text("LabelResultNext"), "Answered Yes to: Name of HEX doesn't correspond HW Key - Next: connect the next unit");
  EXPECT_EQ(Bg(Control("LabelResultNext")), kYellow);

  const std::string said = "answered Yes to: Name of HEX doesn't correspond HW Key !!! Program anyway ???";
  // In the database the detail is a single line: the box's line break becomes a space after
  // "answered Yes to:".
  EXPECT_EQ(SqlAnswer(home / "record.sqlite", "SELECT detail FROM jobs WHERE job = 'upload'"), said);
  form->OpenHistory();
  ASSERT_GE(Rows(), 1);
  EXPECT_EQ(Cell(0, 5), "done - answered Yes");
  EXPECT_EQ(Control<QTableWidget>("HistoryTable")->item(0, 5)->background().color(), kYellow);
  EXPECT_EQ(Cell(0, 8), said);
}

// A record of more rows than History lists: it says how many it leaves out,
// finds a unit by part of its serial, says why refused and failed rows ended
// (failed ones in red), shows the note, and exports to a name it completes.
TEST_F(WindowHistory, HistorySaysWhyFindsPartsOfSerialsAndSaysWhatItLeavesOut) {
  {
    std::string error;
    auto record = CJobRecord::Open(home / "record.sqlite", error);
    ASSERT_TRUE(record) << error;
    const auto add = [&](const std::string& serial, TRecordResult result, const std::string& message,
                         const std::string& detail, int64_t startedMs) {
      TJobRow row;
      row.job = "upload";
      row.serial = serial;
      row.result = result;
      row.message = message;
      row.detail = detail;
      // The note varies with the start time: for 2000000, 2000000 % 7 is 2, giving "bench 2",
      // which the note column check below expects.
      row.note = "bench " + std::to_string(startedMs % 7);
      row.startedMs = startedMs;
      row.endedMs = startedMs + 1000;
      row.writer = ThisProcessWriter();
      ASSERT_TRUE(record->Begin(row, error)) << error;
    };
    // 510 done rows at 1000000..1000509, then a failed row at 2000000 and a refused one at 2000001
    // make 512 rows; newest first puts refused at row 0, failed at row 1 and done rows after.
    for (int i = 0; i < 510; ++i) add("240101-000000-0001a", TRecordResult::kDone, "HEX succesfully uploaded", "", 1000000 + i);
    add("240312-101530-0015a", TRecordResult::kFailed, "Uploading - comunication failed, UNFINISHED...",
        "<NO ack/nack>\nsecond line", 2000000);
    add("240312-101530-0016b", TRecordResult::kRefused, "Upload cancelled",
        "Name of HEX doesn't correspond HW Key !!!\nProgram anyway ???", 2000001);
  }
  std::string csvStart;
  TFormEnvironment e = RecordedEnvironment();
  e.chooseFile = [&](TFileDialog kind, const std::string& start) {
    if (kind == TFileDialog::HistoryCsv) csvStart = start;
    return (home / "jobs").string();
  };
  Open(e);
  form->OpenHistory();
  EXPECT_EQ(Rows(), 500);
  // 500 of the 512 rows are listed, and the status says so.
  EXPECT_EQ(Text("HistoryStatus").rfind("500 newest of 512 jobs shown", 0), 0u) << Text("HistoryStatus");
  auto* table = Control<QTableWidget>("HistoryTable");
  EXPECT_EQ(Cell(0, 5), "refused");
  EXPECT_EQ(Cell(0, 8), "Name of HEX doesn't correspond HW Key !!! / Program anyway ???") << "the question, not 'Upload cancelled'";
  EXPECT_EQ(table->item(0, 8)->toolTip().toStdString(), "Name of HEX doesn't correspond HW Key !!!\nProgram anyway ???");
  EXPECT_EQ(Cell(1, 5), "failed");
  EXPECT_EQ(Cell(1, 8), "<NO ack/nack> / second line");
  EXPECT_EQ(table->item(1, 8)->foreground().color(), kRed);
  EXPECT_EQ(table->item(1, 3)->foreground().color(), kRed) << "the whole row";
  EXPECT_NE(table->item(2, 3)->foreground().color(), kRed);
  EXPECT_EQ(Cell(2, 8), "") << "a done row has no reason";
  EXPECT_EQ(Cell(1, 9), "bench " + std::to_string(2000000 % 7));

  // The part "101530-001" matches 240312-101530-0015a and 240312-101530-0016b but not
  // 240101-000000-0001a, so 2 rows are left.
  Control<QLineEdit>("HistorySerial")->setText("101530-001");
  EXPECT_EQ(Rows(), 2);
  EXPECT_EQ(Text("HistoryStatus").rfind("2 job(s) shown", 0), 0u) << Text("HistoryStatus");
  ASSERT_TRUE(form->History()->ExportCsv());
  // The chooser answers "jobs" with no extension, and the export adds .csv; the suggested start
  // path handed to the chooser is a .csv name in the Documents folder.
  EXPECT_TRUE(fs::exists(home / "jobs.csv")) << "the name gets its .csv";
  EXPECT_EQ(fs::path(csvStart).extension(), ".csv");
  EXPECT_EQ(fs::path(csvStart).parent_path().string(),
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString());
}

}  // namespace
