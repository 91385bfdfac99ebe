/*
 * Fans the consoles of several units running at once into one pair of streams. Each CView forwards
 * its calls, tagged with its row index, to the board, and the board takes the one mutex for every
 * write. On a terminal the board keeps one row per port drawn at the bottom of stderr. Say erases
 * those rows, prints its text above them and draws them again; Progress only rewrites its own
 * row's text and redraws. Close erases the rows and keeps later writes from drawing them again.
 */
#include "cli/port_board.h"

#include "cli/cli_session.h"

class CPortBoard::CView final : public IUnitConsole {
 public:
  CView(CPortBoard& board, size_t line) : board_(board), line_(line) {}
  void Say(bool problem, const std::string& text) override { board_.Say(line_, problem, text); }
  void Event(const std::string& members) override { board_.Event(line_, members); }
  void Progress(int total, int step, const std::string& text) override {
    board_.Progress(line_, total, step, text);
  }
  // The row keeps its last progress text until a Say replaces it.
  void EndProgress() override {}
  // Nobody can answer for one of several units at once: only --yes says yes.
  bool Ask(const std::string& question, bool yes) override {
    board_.Say(line_, true, "Warning: " + question);
    board_.Say(line_, true, yes ? "Yes (--yes)" : "No (several ports: --yes answers yes)");
    return yes;
  }

 private:
  CPortBoard& board_;
  size_t line_;
};

// With json no rows are ever drawn, so stderr gets only the plain lines that Say prints.
CPortBoard::CPortBoard(FILE* out, FILE* err, bool terminal, bool json, int columns)
    : out_(out), err_(err), terminal_(terminal && !json), json_(json), columns_(columns) {}

std::unique_ptr<IUnitConsole> CPortBoard::View(const std::string& port) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Rows are only appended, so the index handed to the view stays valid for the board's life.
  lines_.push_back({port, "waiting"});
  // Starts at 4 and grows to the longest port, so "COM7" beside "/dev/ttyUSB0" is padded to 12;
  // lines printed before a longer port came in keep their narrower padding.
  portWidth_ = std::max(portWidth_, port.size());
  return std::make_unique<CView>(*this, lines_.size() - 1);
}

void CPortBoard::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  EraseLines();
  closed_ = true;
}

void CPortBoard::Say(size_t line, bool problem, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  // With --json stdout carries nothing but JSON objects.
  FILE* stream = problem || json_ ? err_ : out_;
  // The rows are erased first, so the text lands where they stood and they are redrawn below it.
  EraseLines();
  std::fprintf(stream, "%-*s  %s\n", static_cast<int>(portWidth_), lines_[line].port.c_str(), text.c_str());
  std::fflush(stream);
  lines_[line].text = text;
  DrawLines();
}

void CPortBoard::Event(size_t line, const std::string& members) {
  std::lock_guard<std::mutex> lock(mutex_);
  // members is inserted raw after the port, so it must be comma-joined JSON members:
  // "\"event\":\"done\"" gives {"port":"COM7","event":"done"}.
  std::fprintf(out_, "{\"port\":%s,%s}\n", JsonString(lines_[line].port).c_str(), members.c_str());
  std::fflush(out_);
}

void CPortBoard::Progress(size_t line, int total, int step, const std::string& text) {
  // terminal_ is set only by the constructor, so it is read before taking the lock.
  if (!terminal_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  char row[160];
  // Both counts are divided by ten for the percentages, so 734 prints 73%; the text is cut to 28
  // characters and the whole row to the 160-byte buffer.
  std::snprintf(row, sizeof row, "%s %3i%%  %s %3i%%  %-28.28s", ProgressBar(total, 30).c_str(), total / 10,
                ProgressBar(step, 15).c_str(), step / 10, text.c_str());
  lines_[line].text = row;
  EraseLines();
  DrawLines();
}

void CPortBoard::EraseLines() {
  if (drawn_ == 0) return;
  // Up to the first progress line, then clear to the end of the screen.
  std::fprintf(err_, "\x1b[%zuA\r\x1b[J", drawn_);
  drawn_ = 0;
}

void CPortBoard::DrawLines() {
  if (!terminal_ || closed_) return;
  // The last column stays free: a line that fills it wraps on some terminals.
  const size_t width = columns_ > 1 ? static_cast<size_t>(columns_ - 1) : std::string::npos;
  for (const TLine& l : lines_) {
    char row[256];
    std::snprintf(row, sizeof row, "%-*s  %s", static_cast<int>(portWidth_), l.port.c_str(), l.text.c_str());
    std::fprintf(err_, "%s\n", std::string(row).substr(0, width).c_str());
  }
  // Records the count, so the next EraseLines moves up exactly this many lines.
  drawn_ = lines_.size();
  std::fflush(err_);
}
