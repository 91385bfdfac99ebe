#pragma once
// A file the tool writes from the unit (a downloaded HEX, an EEPROM BIN)
// appears whole or not at all. The content goes to a temporary file beside
// the target, which replaces the target only once every byte, the flush to
// the disk and the close have succeeded; until then the previous file of that
// name stays as it was, and a failure removes the temporary file. A target
// that exists and is not a regular file (a terminal, /dev/null, a pipe) is
// written directly: it cannot be replaced, only written into. A replaced file
// keeps its permissions (and owner, where the system lets us).
//
// Every failure keeps the system's reason (errno), so that the operator's
// message can say why besides what.

#include <cstddef>
#include <filesystem>
#include <string>

enum class TWholeFileResult {
  kDone,
  kCantCreate,   // neither the temporary file nor a direct target could be opened
  kWriteFailed,  // a write, the flush, the close or the rename failed
};

class CWholeFile {
 public:
  CWholeFile() = default;
  CWholeFile(const CWholeFile&) = delete;
  CWholeFile& operator=(const CWholeFile&) = delete;
  // A file never committed leaves no trace: its temporary file is removed.
  ~CWholeFile();

  // Opens the temporary file beside `target` (or the target itself when it
  // exists and is not a regular file). A pipe without a reader fails at once
  // instead of waiting for one.
  TWholeFileResult Open(const std::filesystem::path& target);
  // Writes all `count` bytes; false on the first failure (Error() tells why).
  bool Write(const void* bytes, std::size_t count);
  // Flushes and closes, then puts the temporary file in the target's place.
  TWholeFileResult Commit();

  // The errno of the first failure, 0 while none.
  int Error() const { return error_; }
  // "<target>: <the system's text for Error()>", for the operator's second line.
  std::string Reason() const;
  // Where the content is being written: the temporary file, or the target.
  const std::filesystem::path& WritingTo() const { return writing_; }
  bool Direct() const { return direct_; }

 private:
  TWholeFileResult Fail(TWholeFileResult result, int error);
  void Discard();

  std::filesystem::path shown_;   // as the caller named it
  std::filesystem::path target_;  // the file itself, links followed
  std::filesystem::path writing_;
  int fd_ = -1;
  int error_ = 0;
  bool direct_ = false;
  bool keepMode_ = false;
  unsigned mode_ = 0;
  unsigned owner_ = 0;
  unsigned group_ = 0;
};

// The whole content in one go: Open, Write, Commit. `reason` receives
// CWholeFile::Reason() on failure.
TWholeFileResult WriteWholeFile(const std::filesystem::path& target, const void* bytes, std::size_t count,
                                std::string& reason);
