// The board of a run over several ports: texts tagged with their port, JSON
// objects with a "port" member first, one progress line per port redrawn in
// place on a terminal, and questions answered only by --yes.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_session.h"
#include "cli/port_board.h"
#include "cli/port_fanout.h"

namespace {

// Two in-memory streams standing for stdout and stderr.
struct TScreens {
  // open_memstream fills these pointers and sizes only on fflush or fclose, so the values are read
  // after a flush.
  char* outText = nullptr;
  char* errText = nullptr;
  size_t outSize = 0, errSize = 0;
  FILE* out = open_memstream(&outText, &outSize);
  FILE* err = open_memstream(&errText, &errSize);
  // Each stream is closed before its buffer is freed, because fclose can still move the buffer and
  // update the pointer.
  ~TScreens() {
    std::fclose(out);
    std::fclose(err);
    std::free(outText);
    std::free(errText);
  }
  // Flushes first so that outSize and outText cover everything written so far.
  std::string Out() {
    std::fflush(out);
    return std::string(outText, outSize);
  }
  std::string Err() {
    std::fflush(err);
    return std::string(errText, errSize);
  }
};

TEST(PortBoard, PlainTextIsTaggedAndProgressStaysOffAPipe) {
  TScreens s;
  // Neither a terminal nor JSON: progress draws nothing. Say(false) goes to stdout and Say(true)
  // to stderr. Each tag is padded to the longest port name seen so far plus two spaces;
  // "/dev/ttyUSB1" is 12 characters, so COM200 takes 14.
  CPortBoard board(s.out, s.err, false, false);
  auto a = board.View("COM200");
  auto b = board.View("/dev/ttyUSB1");
  a->Progress(500, 500, "Writing");
  a->Say(false, "HEX succesfully uploaded");
  b->Say(true, "<NO ack/nack>");
  EXPECT_EQ(s.Out(), "COM200        HEX succesfully uploaded\n");
  EXPECT_EQ(s.Err(), "/dev/ttyUSB1  <NO ack/nack>\n");
}

TEST(PortBoard, JsonObjectsCarryTheirPortFirst) {
  TScreens s;
  // In JSON mode each Event becomes one object whose "port" member comes first. Say texts go to
  // stderr even when not marked as errors, so stdout holds only JSON.
  CPortBoard board(s.out, s.err, true, true);  // --json draws no progress even on a terminal
  auto a = board.View("COM200");
  a->Progress(100, 100, "Writing");
  a->Event("\"event\":\"step\",\"text\":\"Writing\"");
  a->Say(false, "Ignition connected - NOT LOCKED");  // texts stay off the JSON stream
  EXPECT_EQ(s.Out(), "{\"port\":\"COM200\",\"event\":\"step\",\"text\":\"Writing\"}\n");
  // Only one port exists on this board, so the tag is padded to six characters plus two spaces.
  EXPECT_EQ(s.Err(), "COM200  Ignition connected - NOT LOCKED\n");
}

TEST(PortBoard, TerminalKeepsOneLinePerPortBelowTheTexts) {
  TScreens s;
  // On a terminal without JSON, progress lines are drawn on stderr below the texts.
  CPortBoard board(s.out, s.err, true, false);
  auto a = board.View("COM1");
  auto b = board.View("COM2");
  a->Progress(250, 500, "Writing");
  b->Say(true, "no bootloader answered within 30 s");
  board.Close();
  const std::string err = s.Err();
  // First drawing: both lines; then up two lines, cleared, the text, both lines again.
  const std::string first = "COM1  [#######.......................]  25%  [#######........]  50%  Writing";
  // Stderr must begin with the first drawing of the board.
  EXPECT_EQ(err.rfind(first, 0), 0u) << err;
  // Before a text is printed, ESC[2A moves the cursor up over the two board lines, \r returns to
  // the start of the line and ESC[J clears down. The text is then printed and the board is drawn
  // again beneath it.
  const std::string afterText =
      "\x1b[2A\r\x1b[J"
      "COM2  no bootloader answered within 30 s\n" +
      first + "                     \nCOM2  no bootloader answered within 30 s\n";
  EXPECT_NE(err.find(afterText), std::string::npos) << err;
  const std::string erase = "\x1b[2A\r\x1b[J";
  // Close ends with the same move up and clear, so only the texts remain on the screen.
  EXPECT_EQ(err.substr(err.size() - erase.size()), erase);  // closing takes the lines away
}

TEST(PortBoard, LinesAreCutToTheTerminalSoNoneWraps) {
  TScreens s;
  // The fifth argument is the terminal width. Lines are cut to one character less than it.
  CPortBoard board(s.out, s.err, true, false, 20);
  auto a = board.View("COM1");
  a->Progress(1000, 1000, "Uploading firmware");
  EXPECT_EQ(s.Err(), "COM1  [############\n");  // 19 characters and the line end
}

TEST(PortBoard, QuestionsNeedYes) {
  TScreens s;
  CPortBoard board(s.out, s.err, false, false);
  auto a = board.View("COM1");
  // The second argument says whether --yes was given. Without it, a multi-port board answers no
  // and prints why.
  EXPECT_FALSE(a->Ask("Older version of HEX, continue ?", false));
  EXPECT_TRUE(a->Ask("Older version of HEX, continue ?", true));
  EXPECT_NE(s.Err().find("COM1  No (several ports: --yes answers yes)\n"), std::string::npos) << s.Err();
  EXPECT_NE(s.Err().find("COM1  Yes (--yes)\n"), std::string::npos) << s.Err();
}

TEST(PortBoard, LinesOfUnitsOnThreadsDoNotInterleave) {
  TScreens s;
  // JSON mode, because whole objects per line make torn writes easy to detect.
  CPortBoard board(s.out, s.err, false, true);
  std::vector<std::unique_ptr<IUnitConsole>> views;
  for (int i = 0; i < 4; ++i) views.push_back(board.View("COM" + std::to_string(i)));
  std::vector<std::thread> threads;
  for (auto& v : views)
    threads.emplace_back([&v] {
      // Four threads send 200 events each, so 800 lines must come out.
      for (int i = 0; i < 200; ++i) v->Event("\"event\":\"step\",\"step\":" + std::to_string(i));
    });
  for (auto& t : threads) t.join();
  const std::string out = s.Out();
  size_t lines = 0;
  for (size_t start = 0; start < out.size();) {
    const size_t end = out.find('\n', start);
    // A missing final newline would mean a partly written line.
    ASSERT_NE(end, std::string::npos);
    const std::string line = out.substr(start, end - start);
    // Each line must start with its own port tag and end with '}'. A line interleaved with another
    // thread's output would break one of these checks or change the count.
    EXPECT_EQ(line.rfind("{\"port\":\"COM", 0), 0u) << line;
    EXPECT_EQ(line.back(), '}') << line;
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, 800u);
}

// Every port's job runs at once: each waits until all have started, which a
// run one after another would never see (the wait gives up, the test fails).
TEST(PortFanout, PortsRunAtOnceAndTheWorstResultWins) {
  TScreens s;
  CPortBoard board(s.out, s.err, false, false);
  std::mutex mutex;
  std::condition_variable allThere;
  int started = 0;
  const std::vector<std::string> ports = {"COM200", "COM201", "/dev/ttyUSB2"};
  // RunOnPorts calls the lambda once per port with that port's console and outcome, and gives back
  // the outcomes in the order of `ports`.
  const auto outcomes = RunOnPorts(ports, board, [&](const std::string& port, IUnitConsole& console, TPortOutcome& o) {
    std::unique_lock<std::mutex> lock(mutex);
    ++started;
    allThere.notify_all();
    // Every job waits until all three have started. If the jobs ran one after another, the first
    // would time out after 10 s and return Usage, so outcomes[0] would not be Done.
    if (!allThere.wait_for(lock, std::chrono::seconds(10), [&] { return started == 3; })) return TExitCode::Usage;
    lock.unlock();
    if (port == "COM201") {
      console.Say(true, "<NO ack/nack>");
      o.message = "Writing failed";
      return TExitCode::Failed;
    }
    // An empty serial is shown as "-" in the table.
    o.serial = port == "COM200" ? "0A1B2C3D4E5F6071" : "";
    o.message = port == "COM200" ? "HEX succesfully uploaded" : "no bootloader answered within 30 s";
    return port == "COM200" ? TExitCode::Done : TExitCode::NoConnection;
  });
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].exitCode, TExitCode::Done);
  EXPECT_EQ(outcomes[1].exitCode, TExitCode::Failed);
  EXPECT_EQ(outcomes[2].exitCode, TExitCode::NoConnection);

  char* text = nullptr;
  size_t size = 0;
  FILE* table = open_memstream(&text, &size);
  // ReportPorts prints the table and returns the worst code: Failed wins over NoConnection. The
  // port column is as wide as "/dev/ttyUSB2" plus two spaces, and the result column shows the exit
  // status number before the message.
  EXPECT_EQ(ReportPorts(outcomes, table, false), TExitCode::Failed);
  std::fclose(table);
  EXPECT_EQ(std::string(text, size),
            "port          serial            result\n"
            "COM200        0A1B2C3D4E5F6071  0 HEX succesfully uploaded\n"
            "COM201        -                 1 Writing failed\n"
            "/dev/ttyUSB2  -                 2 no bootloader answered within 30 s\n");
  std::free(text);
}

// The cases fix the ranking from mildest to worst: Done, Refused, NoConnection, Usage, Failed.
TEST(PortFanout, WorstResultRanksAFailedJobAboveEverything) {
  struct {
    std::vector<TExitCode> codes;
    TExitCode worst;
  } cases[] = {
      {{TExitCode::Done, TExitCode::Done}, TExitCode::Done},
      {{TExitCode::Done, TExitCode::Refused}, TExitCode::Refused},
      {{TExitCode::Refused, TExitCode::NoConnection}, TExitCode::NoConnection},
      {{TExitCode::NoConnection, TExitCode::Usage}, TExitCode::Usage},
      {{TExitCode::NoConnection, TExitCode::Failed, TExitCode::Refused, TExitCode::Usage}, TExitCode::Failed},
  };
  for (const auto& c : cases) {
    std::vector<TPortOutcome> outcomes;
    // Each outcome has the same port and empty strings; only its code matters here.
    for (TExitCode code : c.codes) outcomes.push_back({"COM1", code, "", ""});
    char* text = nullptr;
    size_t size = 0;
    FILE* json = open_memstream(&text, &size);
    EXPECT_EQ(ReportPorts(outcomes, json, true), c.worst);
    std::fclose(json);
    // In JSON the report starts with a summary object whose "exit" is ExitStatus of the worst
    // code.
    EXPECT_EQ(std::string(text, size).rfind("{\"event\":\"summary\",\"exit\":" + std::to_string(ExitStatus(c.worst)) + ",", 0), 0u);
    std::free(text);
  }
}

TEST(PortFanout, EachPortWritesAFileOfItsOwn) {
  // "_" plus the port's name goes before the extension. A bare number becomes COMn, a device path
  // contributes its last component, "com" is upper-cased, and a dot in a directory name is not
  // taken for an extension.
  EXPECT_EQ(PortFileName("/tmp/down.hex", "COM7"), "/tmp/down_COM7.hex");
  EXPECT_EQ(PortFileName("/tmp/down.hex", "7"), "/tmp/down_COM7.hex");
  EXPECT_EQ(PortFileName("down.hex", "/dev/ttyUSB0"), "down_ttyUSB0.hex");
  EXPECT_EQ(PortFileName("/tmp/dir.old/fw", "com12"), "/tmp/dir.old/fw_COM12");
}

// Two units never write into one file: ports that share a device name take
// their whole paths; ports that still come to one name are refused.
TEST(PortFanout, PortsThatShareADeviceNameGetDistinctFiles) {
  struct {
    std::vector<std::string> ports;
    std::vector<std::string> files;  // empty: refused
  } cases[] = {
      {{"COM7", "/dev/ttyUSB0"}, {"d_COM7.hex", "d_ttyUSB0.hex"}},
      {{"/dev/serial/by-id/A/port0", "/dev/serial/by-id/B/port0"},
       {"d_dev_serial_by-id_A_port0.hex", "d_dev_serial_by-id_B_port0.hex"}},
      {{"/dev/ttyUSB0", "/tmp/x/ttyUSB0", "COM40"}, {"d_dev_ttyUSB0.hex", "d_tmp_x_ttyUSB0.hex", "d_COM40.hex"}},
      {{"7", "COM7"}, {}},
      {{"/dev/ttyUSB0", "/dev/../dev/ttyUSB0"}, {}},
  };
  for (const auto& c : cases) {
    std::string problem;
    // When last components collide, the ports take their whole paths with "/" turned into "_" and
    // the leading one dropped. A port whose name does not collide, such as COM40, keeps its short
    // form. "7" and "COM7", or two spellings of one device path, are refused with an empty list.
    const std::vector<std::string> files = PortFileNames("d.hex", c.ports, problem);
    EXPECT_EQ(files, c.files) << c.ports[0] << " " << c.ports[1];
    // A problem text is given exactly when the ports are refused.
    EXPECT_EQ(problem.empty(), !c.files.empty()) << problem;
  }
}

}  // namespace
