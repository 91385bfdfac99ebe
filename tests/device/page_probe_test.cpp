// The page-size probe against a scripted bootloader whose page reload answers
// as the test wants: how many leading bytes the reload restores is the page
// size, and any other picture is a failure.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "device/head_read.h"
#include "job/job_runner.h"
#include "link/link_session.h"
#include "link/port_opener.h"
#include "link/virtual_line.h"
#include "scripted_unit.h"
#include "tests/support/session_access.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kCom = 236;

Bytes FirstPage() {
  Bytes b(256);
  for (int i = 0; i < 256; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 1);
  return b;
}

// The reload restores `restored` bytes; the buffer keeps the inverted rest.
Bytes Reloaded(int restored) {
  Bytes b = FirstPage();
  for (int i = restored; i < 256; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(~b[static_cast<size_t>(i)]);
  return b;
}

struct TProbe {
  TProbe() {
    auto ports = std::make_shared<CPortOpener>();
    ports->RegisterVirtualLine(kCom, line);
    chan.SetPortOpener(ports);
    unit.AttachTo(*line);
    EXPECT_EQ(chan.OpenPort(kCom, 57600), 0);
    chan.Port().SetReadTimeout(kReadWaitNormal);
    CSessionAccess::ExpectedIndex(chan) = -1;
    JobOf(chan).Head().flashTop = 0x7F00;
  }

  // GET_DATA answers: the first read, then the read after the reload.
  void Answer(const Bytes& first, const Bytes& second) {
    unit.SetAnswer([this, first, second](const TRequest& r) -> std::optional<Bytes> {
      if (r.check || (r.what & 0x0F) != GET_DATA) return std::nullopt;
      const int index = unit.Index() == 15 ? 2 : unit.Index() + 1;
      unit.SetIndex(index);
      return CScriptedUnit::ReplyFrame(index, reads++ == 0 ? first : second, r.what & 0x0F);
    });
  }
  std::vector<TRequest> Sent(uint8_t what) {
    std::vector<TRequest> found;
    for (const TRequest& r : unit.Requests())
      if (!r.check && r.what == what) found.push_back(r);
    return found;
  }

  std::shared_ptr<CVirtualLine> line = std::make_shared<CVirtualLine>();
  CScriptedUnit unit;
  CLinkSession chan{MakeJobRunner()};
  int reads = 0;
};

TEST(PageProbe, TheReloadTellsThePageSize) {
  struct TCase {
    const char* name;
    Bytes first;
    Bytes second;
    TOpResult result;
    int pageSize;
  };
  const Bytes page = FirstPage();
  Bytes laterEqual = Reloaded(128);
  laterEqual[200] = FirstPage()[200];
  const TCase cases[] = {
      {"a reply shorter than 256 bytes is the page", Bytes(page.begin(), page.begin() + 64), {}, TOpResult::kDone, 64},
      {"the whole buffer restored", FirstPage(), Reloaded(256), TOpResult::kDone, 256},
      {"128 bytes restored", FirstPage(), Reloaded(128), TOpResult::kDone, 128},
      {"64 bytes restored", FirstPage(), Reloaded(64), TOpResult::kDone, 64},
      {"a byte after the restored ones equal again", FirstPage(), laterEqual, TOpResult::kCommFailure, -1},
      {"nothing restored", FirstPage(), Reloaded(0), TOpResult::kCommFailure, -1},
  };
  for (const TCase& c : cases) {
    TProbe probe;
    JobOf(probe.chan).Head().pageSize = -1;
    probe.Answer(c.first, c.second);
    EXPECT_EQ(ProbePageSize(JobOf(probe.chan)), c.result) << c.name << " " << probe.chan.Trace();
    EXPECT_EQ(JobOf(probe.chan).Head().pageSize, c.pageSize) << c.name;
    const std::vector<TRequest> filled = probe.Sent(SND_DATA);
    if (c.first.size() < 256) {
      EXPECT_TRUE(filled.empty()) << c.name;
      continue;
    }
    // The buffer is filled with the inverted page by a plain SND_DATA: no erase, no write.
    ASSERT_EQ(filled.size(), 1u) << c.name;
    Bytes inverted = FirstPage();
    for (uint8_t& b : inverted) b = static_cast<uint8_t>(~b);
    EXPECT_EQ(filled[0].plain, inverted) << c.name;
    EXPECT_EQ(probe.Sent(PAGE_RDPG | NOP).size(), 2u) << c.name;
  }
}

}  // namespace
