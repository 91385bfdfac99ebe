/*
 * Pairs a simulated unit with a link session over a virtual line, so tests can drive connects,
 * programming flows and EE transfers on their own thread. The constructor registers the line under
 * a fresh port number, opens the port and starts the unit. Tests call Connect and then FillHead,
 * which copies the unit's identity, table and fuses into the job head and derives the layout,
 * firmware state, image, page map and frame shape from them. Flash, Table and Stats read the
 * unit's state through With, and Pattern gives repeatable test bytes.
 */
#include "flow_unit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "device/address_range.h"
#include "device/command_set.h"
#include "device/ee_transfer.h"
#include "device/hw_table.h"
#include "device/memory_layout.h"
#include "link/port_opener.h"
#include "tests/support/session_access.h"

namespace {

// A shared counter gives each TFlowUnit its own port number, even when units are created on
// several threads.
std::atomic<int> nextCom{100};

}  // namespace

TUnitConfig TFlowUnit::Config(const std::string& preset, bool empty) {
  TUnitConfig c;
  c.preset = *FindUnitPreset(preset);
  c.empty = empty;
  return c;
}

// The unit is built from line, which the header declares before it, so line already exists at this
// point.
TFlowUnit::TFlowUnit(const TUnitConfig& config) : com(nextCom++), unit(line, config) {
  auto ports = std::make_shared<CPortOpener>();
  ports->RegisterVirtualLine(com, line);
  chan.SetPortOpener(ports);
  EXPECT_EQ(chan.OpenPort(com, 57600), 0);
  unit.Start();
}

TFlowUnit::TFlowUnit(const std::string& preset, bool empty) : TFlowUnit(Config(preset, empty)) {}

// Stops the unit before the line and the session are destroyed.
TFlowUnit::~TFlowUnit() {
  unit.Stop();
}

bool TFlowUnit::Connect() {
  // A unit thread woken late misses the 1 ms answer window after its
  // announce; that is the scheduler's doing, so power it on again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Makes up to 300 connect attempts per power-up and three power-ups, 900 tries in all.
    for (int i = 0; i < 300 && !chan.Connected(); ++i) SessionOf(chan).ConnectLink();
    if (chan.Connected()) {
      // Restores the normal read wait once the link is connected.
      SessionOf(chan).Port().SetReadTimeout(kReadWaitNormal);
      return true;
    }
    unit.PowerCycle();
  }
  return false;
}

void TFlowUnit::FillHead() {
  TDeviceHead& h = JobOf(chan).Head();
  unit.With([&](CUnitEngine& e) {
    const TUnitImage& im = e.Image();
    const TUnitPreset& p = e.Config().preset;
    h.family = im.id.family;
    h.blVersion = im.id.blVersion;
    h.bootPages = im.id.bootPages;
    h.hwKey = im.id.hwKey;
    h.customer = im.id.customer;
    h.procCode = im.id.procCode;
    h.procSubtype = im.id.procSubtype;
    h.deviceId = im.id.deviceId;
    h.flashTop = static_cast<int>(im.layout.flashTop);
    // Counts blocks of 256 bytes, so a top of 0x7F00 gives 0x7F00 / 256 = 127.
    h.flashBlocks = static_cast<uint16_t>(im.layout.flashTop / 256);
    h.pageSize = p.pageSize;
    im.ReadTable(h.hwTable);
    std::copy(im.fuses, im.fuses + 16, h.fuseBytes);
    if (im.layout.noteAddress >= 0) im.ReadNote(h.noteText);
  });
  // The next steps keep their order: the level comes from version and family, ComputeLayout fills
  // the addresses including imageLimit, imageLimit sizes the image, and the page map is built only
  // after the image and its program start exist.
  h.commandSetLevel = CommandSetLevel(h.blVersion, h.family);
  ComputeLayout(h);
  h.tableState = TABLE_VALID;
  h.firmwareState = EvaluateFirmware(h);
  JobOf(chan).Image().Allocate(static_cast<uint32_t>(h.imageLimit));
  JobOf(chan).Image().programStart = ProgramStartOf(h.family);
  JobOf(chan).Image().BuildPageMap(h.pageSize);
  EvaluateMemory(JobOf(chan));
  chan.SetFrameShape(FrameShapeOf(h));
  // The unit and the head must agree on where the table lives.
  const uint32_t unitTable = unit.With([](CUnitEngine& e) { return e.Image().layout.tableAddress; });
  EXPECT_EQ(static_cast<uint32_t>(h.tableAddress), unitTable);
}

void TFlowUnit::Place(uint32_t address, const std::vector<uint8_t>& bytes) {
  std::copy(bytes.begin(), bytes.end(), JobOf(chan).Image().data.get() + address);
  // Rebuilds the page map so the placed bytes become part of it.
  JobOf(chan).Image().BuildPageMap(JobOf(chan).Head().pageSize);
}

std::vector<uint8_t> TFlowUnit::Flash(uint32_t address, int n) {
  return unit.With([&](CUnitEngine& e) {
    const auto& f = e.Image().flash;
    // The widened sum keeps address + n from wrapping; a negative or too long read fails the test
    // and returns an empty vector.
    if (n < 0 || address + static_cast<uint64_t>(n) > f.size()) {
      ADD_FAILURE() << "flash read 0x" << std::hex << address << "+" << std::dec << n << " past the unit's flash";
      return std::vector<uint8_t>();
    }
    return std::vector<uint8_t>(f.begin() + address, f.begin() + address + n);
  });
}

std::vector<uint8_t> TFlowUnit::Table() {
  return unit.With([](CUnitEngine& e) {
    std::vector<uint8_t> t(kTableSize);
    e.Image().ReadTable(t.data());
    return t;
  });
}

TUnitStats TFlowUnit::Stats() {
  return unit.With([](CUnitEngine& e) { return e.Stats(); });
}

std::vector<uint8_t> Pattern(int n, int seed) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  // Byte i is seed*31 + i*7 + i/256, truncated to 8 bits, so for seed 9 byte 0 is 279 mod 256 =
  // 23, and from i = 256 on each byte gains one more.
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 8));
  return v;
}
