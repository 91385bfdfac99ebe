#pragma once
// The window connected to a simulated unit in the same process: the unit runs
// on the peer end of a virtual line that the window opens as its COM port.

#include "device/head_read.h"
#include "image/hex_file.h"
#include "line_unit.h"
#include "link/port_opener.h"
#include "link/virtual_line.h"
#include "link/zek_chan.h"
#include "ui/channel_access.h"
#include "unit_preset.h"
#include "window_fixture.h"

class WindowOnUnit : public WindowTest {
 protected:
  static constexpr int kCom = 241;

  // `prepare` changes the unit's memories and identity before it is powered
  // on; a `paced` unit takes a byte's time on the line for every byte, so a
  // job lasts long enough for the ticks to follow it on a loaded machine.
  void StartUnit(const std::string& preset, const std::function<void(CUnitEngine&)>& prepare = nullptr,
                 bool paced = false) {
    fs::create_directories(home / "TESTBL");
    TUnitConfig config;
    config.preset = *FindUnitPreset(preset);
    config.pacing = paced;
    unit = std::make_unique<CLineUnit>(line, config);
    if (prepare) unit->With([&](CUnitEngine& e) { prepare(e); });
    ports->RegisterVirtualLine(kCom, line);
    presentPorts = {kCom};
    unit->Start();
  }
  void TearDown() override {
    form.reset();
    if (unit) unit->Stop();
    ports->UnregisterPort(kCom);
    WindowTest::TearDown();
  }

  TFormEnvironment UnitEnvironment() {
    TFormEnvironment e = Environment();
    e.initialPort = kCom;
    return e;
  }

  TLinkView View() { return LinkView(form->Channel()); }

  // Connects with the button, powers the unit off and on as the window asks
  // ("Power off/on the ignition !") and ticks until the head read has been
  // reported. A unit thread that a loaded machine wakes late can miss the
  // 1 ms answer window after its announce; it is then powered on again.
  bool ConnectAndReadHead() {
    Control<QPushButton>("ButtonConnect")->click();
    unit->PowerCycle();
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (TickUntil([&] { return View() == VIEW_CONNECTED && Text("LabelInfo").rfind("Ignition connected", 0) == 0; },
                    1000, 3))
        return true;
      unit->PowerCycle();
    }
    return false;
  }

  // Clicks Upload and ticks until the upload has ended, refused or run.
  bool UploadEnded() {
    Control<QPushButton>("ButtonUpload")->click();
    return TickUntil(
        [&] {
          return !JobPending(form->Channel()) && form->UploadRequest() == TRequest::kNone &&
                 JobCode(form->Channel()) == JOB_NONE;
        },
        6000, 1);
  }

  // A HEX file of `size` bytes with a pattern, named as firmware for the unit.
  fs::path WriteFirmware(const std::string& name, uint32_t size) {
    THexFile file(size);
    for (uint32_t a = 0; a < size; ++a) file.data[a] = static_cast<uint8_t>(a * 7 + (a >> 8));
    const fs::path path = home / name;
    EXPECT_EQ(file.StoreHex(path), 0) << file.errorText;
    return path;
  }

  std::vector<uint8_t> Flash(uint32_t address, int n) {
    return unit->With([&](CUnitEngine& e) {
      return std::vector<uint8_t>(e.Image().flash.begin() + address, e.Image().flash.begin() + address + n);
    });
  }

  std::shared_ptr<CVirtualLine> line = std::make_shared<CVirtualLine>();
  std::unique_ptr<CLineUnit> unit;
};

inline void LockUnit(CUnitEngine& e) { e.Image().fuses[1] = 0xFC; }
