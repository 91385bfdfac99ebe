#pragma once
// A real write failure for tests that run as root, where permissions stop
// nothing: while it lives, no file of this process may grow beyond `bytes`,
// so a write past that fails with EFBIG ("File too large") instead of the
// signal the kernel would otherwise send.

#include <signal.h>
#include <sys/resource.h>

#include <cstddef>

class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(std::size_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previousHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previousHandler_);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t previousHandler_ = SIG_DFL;
};
