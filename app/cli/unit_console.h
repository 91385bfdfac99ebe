#pragma once
// Where the session with one unit speaks to the operator. On its own a unit
// has the whole terminal (a progress bar on stderr, texts on stdout and
// stderr, JSON objects on stdout); in a run over several ports each unit gets
// a view of a shared board (port_board.h) that tags everything with its port.

#include <cstdio>
#include <string>

class IUnitConsole {
 public:
  virtual ~IUnitConsole() = default;
  // A line for the operator; `problem` lines go where errors go.
  virtual void Say(bool problem, const std::string& text) = 0;
  // One JSON object, given as its members without the braces.
  virtual void Event(const std::string& members) = 0;
  // Progress of the running job in thousandths, and the step's text.
  virtual void Progress(int total, int step, const std::string& text) = 0;
  // The job has ended: its progress display goes.
  virtual void EndProgress() = 0;
  // A question of the checks before an upload; true for yes.
  virtual bool Ask(const std::string& question, bool yes) = 0;
};

// The whole terminal for one unit.
class CTerminalConsole final : public IUnitConsole {
 public:
  CTerminalConsole(FILE* out, FILE* err, FILE* in, bool terminal);
  void Say(bool problem, const std::string& text) override;
  void Event(const std::string& members) override;
  void Progress(int total, int step, const std::string& text) override;
  void EndProgress() override;
  bool Ask(const std::string& question, bool yes) override;

 private:
  FILE* out_;
  FILE* err_;
  FILE* in_;
  bool terminal_;  // stderr is a terminal: progress bar drawn
  bool progressShown_ = false;
};

// "[####......]" for thousandths over `width` characters.
std::string ProgressBar(int thousandths, int width);
