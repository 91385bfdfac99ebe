/*
 * Routes SIGTERM and SIGHUP into the Qt event loop through a pipe. The handler writes the signal
 * number as one byte; a socket notifier on the read end calls Drain on the object's thread, and
 * Drain hands the last signal read to the callback. Only the first instance gets the pipe: a later
 * one finds it open and stays not ready.
 */
#include "ui/quit_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace {

// One window per process listens; the handler can reach nothing else.
int g_pipe[2] = {-1, -1};

void OnQuitSignal(int signal) {
  // errno is saved and restored so the handler's write cannot change it under the code it
  // interrupted.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  // A full pipe already holds a signal the window has yet to read.
  [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

CQuitSignals::CQuitSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
  // Non-blocking ends let the handler drop a byte rather than block, and let Drain's loop stop
  // once the pipe is empty.
  if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // On failure, SIGTERM's previous handler is put back and the pipe is closed, leaving the object
  // not ready.
  if (sigaction(SIGTERM, &action, &previousTerm_) != 0 || sigaction(SIGHUP, &action, &previousHangUp_) != 0) {
    sigaction(SIGTERM, &previousTerm_, nullptr);
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    return;
  }
  notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { Drain(); });
  ready_ = true;
}

CQuitSignals::~CQuitSignals() {
  if (!ready_) return;
  sigaction(SIGTERM, &previousTerm_, nullptr);
  sigaction(SIGHUP, &previousHangUp_, nullptr);
  delete notifier_;
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

void CQuitSignals::Drain() {
  unsigned char byte = 0;
  int last = 0;
  while (::read(g_pipe[0], &byte, 1) == 1) last = byte;
  if (last) onSignal_(last);
}
