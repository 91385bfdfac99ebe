#include "image/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace fs = std::filesystem;

namespace {

// Two jobs of one process may write beside the same target at once (two
// ports downloading into one folder); the counter keeps their names apart, the
// process id those of two programs.
std::atomic<unsigned> temporaryCounter{0};
constexpr int kNameAttempts = 64;

// The file a symbolic link stands for is the one to replace; replacing the
// link itself would cut it from the file it named.
fs::path FollowLinks(const fs::path& target) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(target, ec))) return target;
  fs::path real = fs::canonical(target, ec);
  return ec ? target : real;
}

int OpenTemporary(const fs::path& target, fs::path& name) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string base = "." + target.filename().string() + "." + std::to_string(getpid()) + ".";
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    name = dir / (base + std::to_string(temporaryCounter.fetch_add(1)) + ".tmp");
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

CWholeFile::~CWholeFile() { Discard(); }

void CWholeFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!direct_ && !writing_.empty()) ::unlink(writing_.c_str());
  writing_.clear();
}

TWholeFileResult CWholeFile::Fail(TWholeFileResult result, int error) {
  if (error_ == 0) error_ = error != 0 ? error : EIO;
  Discard();
  return result;
}

TWholeFileResult CWholeFile::Open(const fs::path& target) {
  Discard();
  shown_ = target;
  target_ = FollowLinks(target);
  error_ = 0;
  direct_ = false;
  keepMode_ = false;
  struct stat st {};
  if (::stat(target_.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      // Not blocking on a pipe nobody reads; the writes themselves may wait.
      fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd_ < 0) return Fail(TWholeFileResult::kCantCreate, errno);
      direct_ = true;
      writing_ = target_;
      const int flags = ::fcntl(fd_, F_GETFL);
      if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return Fail(TWholeFileResult::kCantCreate, errno);
      return TWholeFileResult::kDone;
    }
    keepMode_ = true;
    mode_ = st.st_mode & 07777;
    owner_ = st.st_uid;
    group_ = st.st_gid;
  } else if (errno != ENOENT) {
    return Fail(TWholeFileResult::kCantCreate, errno);
  }
  fs::path name;
  fd_ = OpenTemporary(target_, name);
  if (fd_ < 0) return Fail(TWholeFileResult::kCantCreate, errno);
  writing_ = name;
  if (keepMode_) {
    // The owner can only be kept by a privileged user; the mode always can.
    const int owned = ::fchown(fd_, owner_, group_);
    (void)owned;
    if (::fchmod(fd_, mode_) != 0) return Fail(TWholeFileResult::kCantCreate, errno);
  }
  return TWholeFileResult::kDone;
}

bool CWholeFile::Write(const void* bytes, std::size_t count) {
  if (fd_ < 0) {
    if (error_ == 0) error_ = EBADF;
    return false;
  }
  const char* at = static_cast<const char*>(bytes);
  while (count > 0) {
    const ssize_t n = ::write(fd_, at, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Fail(TWholeFileResult::kWriteFailed, n < 0 ? errno : EIO);
      return false;
    }
    at += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

TWholeFileResult CWholeFile::Commit() {
  if (fd_ < 0) return Fail(TWholeFileResult::kWriteFailed, EBADF);
  // A full disk may show only when the data reach it: at the flush or the close.
  if (!direct_ && ::fsync(fd_) != 0) return Fail(TWholeFileResult::kWriteFailed, errno);
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) return Fail(TWholeFileResult::kWriteFailed, errno);
  if (!direct_ && ::rename(writing_.c_str(), target_.c_str()) != 0)
    return Fail(TWholeFileResult::kWriteFailed, errno);
  writing_.clear();
  return TWholeFileResult::kDone;
}

std::string CWholeFile::Reason() const {
  char buffer[128];
  const char* text = strerror_r(error_, buffer, sizeof buffer);
  return shown_.string() + ": " + text;
}

TWholeFileResult WriteWholeFile(const fs::path& target, const void* bytes, std::size_t count, std::string& reason) {
  CWholeFile file;
  TWholeFileResult result = file.Open(target);
  if (result == TWholeFileResult::kDone && !file.Write(bytes, count)) result = TWholeFileResult::kWriteFailed;
  if (result == TWholeFileResult::kDone) result = file.Commit();
  if (result != TWholeFileResult::kDone) reason = file.Reason();
  return result;
}
