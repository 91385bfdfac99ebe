#pragma once
// A simulated unit on a virtual line with a connected channel, for driving the
// programming flows and EE transfers directly on the test thread (no worker),
// with the head filled from what the unit holds as a head read would fill it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "job/job_runner.h"
#include "line_unit.h"
#include "link/link_session.h"
#include "link/virtual_line.h"
#include "tests/support/session_access.h"

struct TFlowUnit {
  explicit TFlowUnit(const TUnitConfig& config);
  explicit TFlowUnit(const std::string& preset, bool empty = false);
  ~TFlowUnit();
  TFlowUnit(const TFlowUnit&) = delete;
  TFlowUnit& operator=(const TFlowUnit&) = delete;

  static TUnitConfig Config(const std::string& preset, bool empty = false);

  // Connects after the unit's announce; false when it never answered.
  bool Connect();
  // The head record, memory table and empty image of the application area.
  void FillHead();
  // Puts `bytes` into the channel's image at `address` and rebuilds its page map.
  void Place(uint32_t address, const std::vector<uint8_t>& bytes);

  std::vector<uint8_t> Flash(uint32_t address, int n);
  std::vector<uint8_t> Table();  // the unit's 48 logical table bytes
  TUnitStats Stats();
  template <class F>
  auto With(F&& f) {
    return unit.With(std::forward<F>(f));
  }

  int com;
  std::shared_ptr<CVirtualLine> line = std::make_shared<CVirtualLine>();
  CLineUnit unit;
  CLinkSession chan{MakeJobRunner()};
};

std::vector<uint8_t> Pattern(int n, int seed);
