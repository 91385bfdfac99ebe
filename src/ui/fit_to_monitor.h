#pragma once
// Brings a window rectangle back onto the monitors, as saved positions may
// point at a monitor that is gone or has a smaller resolution now.

#include <vector>

struct TScreenRect {
  int left = 0;
  int top = 0;
  int right = 0;   // left + width
  int bottom = 0;  // top + height
  bool operator==(const TScreenRect&) const = default;
};

// The monitor with the smallest overhang (the first of equals) takes the
// window: unchanged when it fits, otherwise shifted left, up, right, down in
// that order and finally clipped to the monitor's right and bottom edges.
// Without any monitor the rectangle stays as it is.
TScreenRect FitToMonitor(const TScreenRect& window, const std::vector<TScreenRect>& monitors);
