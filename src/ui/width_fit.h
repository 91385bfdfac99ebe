#pragma once
// The normal window on a screen narrower than its design (800 x 600): the
// wide controls give up width, the controls right of them move left with the
// window's edge, and the right end of the button row (History, AUTO and its
// check box) moves to a row of its own under the top rows, which takes what
// lies below a little lower. No control leaves the window, so it never
// scrolls sideways.

#include <QRect>
#include <utility>
#include <vector>

#include "ui/control_layout.h"

class CWidthFit {
 public:
  // The design's width and the rows' extra height on a narrow screen.
  static constexpr int kDesignWidth = 862;
  static constexpr int kExtraRowHeight = 28;
  // The narrowest client the arrangement keeps every control whole in.
  static constexpr int kNarrowest = 740;

  // Remembers where the controls stand now: the design places.
  void Remember(const TFormControls& c);
  // Places the controls for a client `width` wide (at most the design's);
  // returns how much taller the client becomes.
  int Arrange(const TFormControls& c, int width) const;

 private:
  std::vector<std::pair<QWidget*, QRect>> design_;
};
