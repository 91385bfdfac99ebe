/*
 * Draws the single-unit terminal: texts and JSON events to the given streams, a two-bar progress
 * line on stderr redrawn in place with carriage returns, and a yes/no prompt. progressShown_ ties
 * them together: Say and Ask first erase a drawn progress line so their text starts on a clean
 * line, and EndProgress does nothing when no line was drawn.
 */
#include "cli/unit_console.h"

#include <stdio_ext.h>
#include <termios.h>

#include <algorithm>

std::string ProgressBar(int thousandths, int width) {
  // Clamps to 0..1000 before scaling: 500 over width 30 gives 15 '#' and 15 '.', and 1200 gives a
  // full bar.
  const int filled = std::clamp(thousandths, 0, 1000) * width / 1000;
  return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '.') +
         "]";
}

CTerminalConsole::CTerminalConsole(FILE* out, FILE* err, FILE* in, bool terminal)
    : out_(out), err_(err), in_(in), terminal_(terminal) {}

void CTerminalConsole::Say(bool problem, const std::string& text) {
  EndProgress();
  std::fprintf(problem ? err_ : out_, "%s\n", text.c_str());
  std::fflush(problem ? err_ : out_);
}

void CTerminalConsole::Event(const std::string& members) {
  std::fprintf(out_, "{%s}\n", members.c_str());
  std::fflush(out_);
}

void CTerminalConsole::Progress(int total, int step, const std::string& text) {
  if (!terminal_) return;
  // The step text is padded and cut to 28 columns, so a shorter text fully overwrites a longer one
  // on the next redraw.
  std::fprintf(err_, "\r%s %3i%%  %s %3i%%  %-28.28s", ProgressBar(total, 30).c_str(), total / 10,
               ProgressBar(step, 15).c_str(), step / 10, text.c_str());
  std::fflush(err_);
  progressShown_ = true;
}

void CTerminalConsole::EndProgress() {
  if (!progressShown_) return;
  // The line is about 91 columns wide (32+5+2+17+5+2+28), so 100 spaces blank it before the cursor
  // returns to its start.
  std::fprintf(err_, "\r%*s\r", 100, "");
  std::fflush(err_);
  progressShown_ = false;
}

bool CTerminalConsole::Ask(const std::string& question, bool yes) {
  EndProgress();
  std::fprintf(err_, "Warning: %s\n", question.c_str());
  if (yes) {
    std::fprintf(err_, "Yes (--yes)\n");
    return true;
  }
  if (!in_) {
    std::fprintf(err_, "No (no terminal to ask on; --yes answers yes)\n");
    return false;
  }
  std::fprintf(err_, "[y/N] ");
  std::fflush(err_);
  // Keys typed before the question was shown (even before the program
  // started) must not answer it.
  __fpurge(in_);
  // tcflush drops what the terminal driver still holds, while __fpurge drops what stdio had
  // already buffered; both are needed.
  tcflush(fileno(in_), TCIFLUSH);
  char answer[16] = {};
  // End of input or a read error counts as no, as does any answer not starting with y or Y,
  // including an empty line.
  if (!std::fgets(answer, sizeof answer, in_)) return false;
  return answer[0] == 'y' || answer[0] == 'Y';
}
