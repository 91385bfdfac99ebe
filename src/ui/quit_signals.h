#pragma once
// SIGTERM and SIGHUP end the window as its close button does, settings
// saved, instead of killing it where it stands: a session that logs out, a
// service manager that stops the program, a terminal that closes. The
// handler only writes a byte into a pipe; the window reads it on its own
// thread.

#include <QObject>
#include <csignal>
#include <functional>

class QSocketNotifier;

class CQuitSignals : public QObject {
  Q_OBJECT

 public:
  // `onSignal` runs on the thread of `parent` once a signal has arrived.
  explicit CQuitSignals(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
  // The handlers that were there before are back.
  ~CQuitSignals() override;
  CQuitSignals(const CQuitSignals&) = delete;
  CQuitSignals& operator=(const CQuitSignals&) = delete;

  // False when the pipe or the handlers could not be set up.
  bool Ready() const { return ready_; }

 private:
  void Drain();
  std::function<void(int)> onSignal_;
  QSocketNotifier* notifier_ = nullptr;
  struct sigaction previousTerm_ {};
  struct sigaction previousHangUp_ {};
  bool ready_ = false;
};
