/*
 * Splits text, taken piece by piece from a file or a memory buffer, into lines. Next hands out one
 * byte at a time, calls the subclass's Refill when the current piece is used up, and counts bytes
 * against kMaxText. Peek undoes a Next inside the same piece. ReadLine builds each line from these
 * into line_ and records the cut, NUL and end state that the reader queries afterwards.
 */
#include "image/hex_text_source.h"

#include <cstring>

int CHexTextSource::Next() {
  if (begin_ == end_) {
    if (ended_) return EOF;
    if (taken_ >= kMaxText) {
      tooLong_ = ended_ = true;
      return EOF;
    }
    if (!Refill(begin_, end_) || begin_ == end_) {
      begin_ = end_ = nullptr;
      ended_ = true;
      return EOF;
    }
  }
  ++taken_;
  // The cast through unsigned char returns bytes 0x80 to 0xFF as 128 to 255, so they never equal
  // EOF.
  return static_cast<unsigned char>(*begin_++);
}

int CHexTextSource::Peek() {
  const int c = Next();
  if (c != EOF) {
    // Stepping back works because Next refills only when the piece is empty, so the byte just
    // returned still sits right before begin_.
    --begin_;
    --taken_;
  }
  return c;
}

bool CHexTextSource::ReadLine(std::string_view& text) {
  std::size_t count = 0;
  bool ended = false;
  while (count < kMaxLine) {
    int c = Next();
    if (c == EOF) break;
    // A lone CR is kept as text; only CR LF counts as one line end.
    if (c == '\r' && Peek() == '\n') c = Next();
    if (c == '\n') {
      ended = true;
      break;
    }
    line_[count++] = static_cast<char>(c);
  }
  // An empty line still returns true with empty text; false means no bytes and no line end were
  // left.
  if (count == 0 && !ended) return false;
  cut_ = !ended && count == kMaxLine && Peek() != EOF;
  const void* nul = std::memchr(line_, 0, count);
  nulAt_ = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - line_) + 1 : 0;
  text = std::string_view(line_, count);
  return true;
}

CHexFileSource::CHexFileSource(std::FILE* file) : file_(file), buffer_(new char[kBufferSize]) {}

bool CHexFileSource::Refill(const char*& begin, const char*& end) {
  if (failed_) return false;
  const std::size_t n = std::fread(buffer_.get(), 1, kBufferSize, file_);
  if (n == 0) {
    if (std::ferror(file_)) failed_ = true;
    return false;
  }
  begin = buffer_.get();
  end = begin + n;
  return true;
}

CHexMemorySource::CHexMemorySource(const std::uint8_t* bytes, std::size_t count)
    : bytes_(reinterpret_cast<const char*>(bytes)), count_(bytes ? count : 0) {}

bool CHexMemorySource::Refill(const char*& begin, const char*& end) {
  if (given_ || count_ == 0) return false;
  given_ = true;
  begin = bytes_;
  end = bytes_ + count_;
  return true;
}
