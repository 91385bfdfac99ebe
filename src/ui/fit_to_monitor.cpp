/*
 * Moves a window onto the monitor it overhangs least, with the four edges' overhangs summed; a
 * window bigger than that monitor is clipped at its right and bottom.
 */
#include "ui/fit_to_monitor.h"

namespace {

constexpr long long kNoMonitor = 1000000000;

long long Overhang(const TScreenRect& w, const TScreenRect& m) {
  long long overhang = 0;
  if (w.left < m.left) overhang += m.left - w.left;
  if (w.right > m.right) overhang += w.right - m.right;
  if (w.top < m.top) overhang += m.top - w.top;
  if (w.bottom > m.bottom) overhang += w.bottom - m.bottom;
  return overhang;
}

void Shift(TScreenRect& r, int dx, int dy) {
  r.left += dx;
  r.right += dx;
  r.top += dy;
  r.bottom += dy;
}

}  // namespace

TScreenRect FitToMonitor(const TScreenRect& window, const std::vector<TScreenRect>& monitors) {
  long long best = kNoMonitor;
  const TScreenRect* chosen = nullptr;
  for (const TScreenRect& m : monitors) {
    const long long overhang = Overhang(window, m);
    if (overhang < best) {
      best = overhang;
      chosen = &m;
    }
  }
  if (!chosen || best == 0) return window;

  const TScreenRect& m = *chosen;
  TScreenRect r = window;
  if (r.right > m.right) Shift(r, m.right - r.right, 0);
  if (r.bottom > m.bottom) Shift(r, 0, m.bottom - r.bottom);
  // The left and top shifts come last, so a window larger than the monitor keeps its top-left
  // corner on it: left 100, right 1300 on a monitor from 0 to 1000 becomes 0 to 1200, then is
  // clipped to 1000.
  if (r.left < m.left) Shift(r, m.left - r.left, 0);
  if (r.top < m.top) Shift(r, 0, m.top - r.top);
  if (r.right > m.right) r.right = m.right;
  if (r.bottom > m.bottom) r.bottom = m.bottom;
  return r;
}
