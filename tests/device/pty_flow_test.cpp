// Upload, download and EE jobs to zeksim, a separate process serving a
// pseudo-terminal that the channel opens as COMn: the same jobs over a real
// terminal line, speed change included.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "device/head_read.h"
#include "device/hw_table.h"
#include "image/hex_file.h"
#include "job/job_runner.h"
#include "link/zek_chan.h"
#include "tests/support/job_run.h"
#include "tests/support/session_access.h"
#include "tests/support/wait_for.h"
#include "tests/support/zeksim_process.h"

namespace fs = std::filesystem;

namespace {

// Each job over the pseudo-terminal may take up to 60 s before it counts as timed out.
TJobRun RunJob(CZEKchan& chan, const std::function<TPostResult(CZEKchan&)>& post) {
  return RunPostedJob(chan, post, 60000);
}

struct PtyFlow : ::testing::Test {
  void SetUp() override {
    // The directory is named after the process and the test, and whatever an earlier run left
    // there is removed first. It holds only an empty TESTBL directory.
    home = fs::temp_directory_path() / ("pty_flow_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home);
    fs::create_directories(home / "TESTBL");
    setenv("RIZAVAZI_HOME", home.c_str(), 1);
  }
  void TearDown() override {
    fs::remove_all(home);
  }
  fs::path home;
};

// The value is seed·13 + i·3 + i/256, taken mod 256. The i/256 term shifts each 256-byte block by
// one, so no two pages repeat: with seed 1, i=0 gives 13 and i=256 gives 782 mod 256 = 14.
std::vector<uint8_t> Bytes(int n, int seed) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>(seed * 13 + i * 3 + (i >> 8));
  return v;
}

TEST_F(PtyFlow, UploadDownloadAndEeOverAPseudoTerminal) {
  struct TCase {
    const char* preset;
    int com;
    uint32_t start;
  };
  // Each preset gets its own COM number and image start, since the SAMC application area begins at
  // 0xC000.
  for (const TCase& c : {TCase{"m328", 243, 0}, TCase{"samc21", 244, 0xC000}}) {
    SCOPED_TRACE(c.preset);
    const fs::path dump = home / (std::string(c.preset) + "_dump.hex");
    TZeksimProcess sim(home, c.com, {"--preset", c.preset, "--dump-hex", dump.string()});
    ASSERT_TRUE(sim.Serving());
    CZEKchan chan{MakeJobRunner()};
    ASSERT_EQ(chan.OpenPort(c.com, 57600), 0) << chan.ResultMessage();
    ASSERT_EQ(chan.StartThread(), 0);
    // The worker must catch the simulator's announce within 10 s before any job is posted.
    ASSERT_TRUE(WaitFor([&] { return chan.Connected() != 0; }, 10000));
    ASSERT_EQ(RunJob(chan, [](CZEKchan& ch) { return ch.PostReadHead(); }), TJobResult::kDone) << chan.ResultMessage();

    // imageLimit from the head read sizes both hex images, so the upload and the download are
    // compared over the same range.
    const uint32_t limit = static_cast<uint32_t>(JobOf(chan).Head().imageLimit);
    THexFile firmware(limit);
    const std::vector<uint8_t> code = Bytes(2000, 1);
    std::copy(code.begin(), code.end(), firmware.data.get() + c.start);
    const fs::path upload = home / "240229A_pty.hex", download = home / "down.hex";
    ASSERT_EQ(firmware.StoreHex(upload), 0);
    ASSERT_EQ(RunJob(chan, [&](CZEKchan& ch) { return ch.PostUpload(upload, nullptr); }), TJobResult::kDone)
        << chan.ResultMessage() << " / " << chan.ResultDetail();
    ASSERT_EQ(RunJob(chan, [&](CZEKchan& ch) { return ch.PostDownload(download); }), TJobResult::kDone)
        << chan.ResultMessage();
    THexFile back(limit);
    ASSERT_EQ(back.LoadHex(download), 0) << back.errorText;
    // Only bytes from the image start up to the limit are compared.
    EXPECT_EQ(std::vector<uint8_t>(back.data.get() + c.start, back.data.get() + limit),
              std::vector<uint8_t>(firmware.data.get() + c.start, firmware.data.get() + limit));
    EXPECT_EQ(JobOf(chan).Head().hwTable[HWT_RUN_MARK], RUN_MARK_STABLE);
    EXPECT_EQ(JobOf(chan).Head().hwTable[HWT_VERSION_MARK + 1], 29);

    const std::vector<uint8_t> ee = Bytes(150, 2);
    const fs::path in = home / "ee_in.bin", out = home / "ee_out.bin";
    // 150 bytes are written at EE address 0x20 and read back into another file, which must equal
    // them byte for byte.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(ee.data()), 150);
    ASSERT_EQ(RunJob(chan, [&](CZEKchan& ch) { return ch.PostEEWrite(0x20, 150, in); }), TJobResult::kDone)
        << chan.ResultMessage();
    ASSERT_EQ(RunJob(chan, [&](CZEKchan& ch) { return ch.PostEERead(0x20, 150, out); }), TJobResult::kDone)
        << chan.ResultMessage();
    std::ifstream read(out, std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(read), {}), ee);
    chan.ClosePort();
    EXPECT_EQ(sim.Stop(), 0);
  }
}

}  // namespace
