#pragma once
// The result panel: the last job's verdict in one big word (PASS, FAIL,
// UNFINISHED), what it was about and what to do next, the running job's step
// in plain words, the shift's count and the time waited. It only draws what
// the window tells it; the window decides how long a result stays.

#include <QFrame>
#include <QLabel>

#include "ui/eliding_label.h"

class QGridLayout;

class TResultPanel : public QFrame {
  Q_OBJECT

 public:
  explicit TResultPanel(QWidget* parent = nullptr);

  // `word` empty: no verdict box.
  void ShowVerdict(const QString& word, const QColor& colour);
  void ShowLines(const QString& what, const QString& next);
  // The next line's colour: plain, or a warning that must not be missed.
  void ShowNextWarning(bool warning);
  void ShowShift(const QString& text);
  void ShowWaited(const QString& text);

  // A wide band (verdict left, lines, counts right) or a box of its own
  // (verdict on top, everything below it).
  void ArrangeWide();
  void ArrangeStacked();

 private:
  void Place(bool stacked);
  QGridLayout* grid_ = nullptr;
  QLabel* verdict_ = nullptr;
  TElidingLabel* what_ = nullptr;
  TElidingLabel* next_ = nullptr;
  QLabel* shift_ = nullptr;
  QLabel* waited_ = nullptr;
};
