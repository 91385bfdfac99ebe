#pragma once
// The operator's view of a run over several ports at once: every unit speaks
// through its own view, and the board tags what it says with its port. On a
// terminal the board keeps one progress line per port at the bottom and
// prints the units' texts above it; JSON objects get a "port" member first.
// The units run on threads of their own, so every view writes under one lock.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/unit_console.h"

class CPortBoard {
 public:
  // `terminal`: stderr is a terminal, the progress lines are drawn there,
  // cut to `columns` characters (0: not cut) so that none wraps: a wrapped
  // line would throw the redrawing off by a line.
  CPortBoard(FILE* out, FILE* err, bool terminal, bool json, int columns = 0);
  CPortBoard(const CPortBoard&) = delete;
  CPortBoard& operator=(const CPortBoard&) = delete;

  // The console of one port, in the order the ports were given. The board
  // must outlive it.
  std::unique_ptr<IUnitConsole> View(const std::string& port);

  // Takes the progress lines away for good (before the closing table).
  void Close();

 private:
  class CView;
  struct TLine {
    std::string port;
    std::string text;  // progress or the port's last word
  };
  void Say(size_t line, bool problem, const std::string& text);
  void Event(size_t line, const std::string& members);
  void Progress(size_t line, int total, int step, const std::string& text);
  // Callers hold mutex_.
  void EraseLines();
  void DrawLines();

  FILE* out_;
  FILE* err_;
  bool terminal_;
  bool json_;
  int columns_;
  std::mutex mutex_;
  std::vector<TLine> lines_;
  size_t drawn_ = 0;  // progress lines on the screen now
  size_t portWidth_ = 4;
  bool closed_ = false;
};
