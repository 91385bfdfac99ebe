#include "image/hex_text_source.h"

#include <cstring>

CHexFileSource::CHexFileSource(std::FILE* file) : file_(file), buffer_(new char[kBufferSize]) {}

bool CHexFileSource::Refill() {
  if (eof_ || failed_) return false;
  begin_ = 0;
  end_ = std::fread(buffer_.get(), 1, kBufferSize, file_);
  if (end_ == 0) {
    if (std::ferror(file_)) failed_ = true;
    eof_ = true;
    return false;
  }
  return true;
}

int CHexFileSource::Next() {
  if (begin_ == end_ && !Refill()) return EOF;
  return static_cast<unsigned char>(buffer_[begin_++]);
}

int CHexFileSource::Peek() {
  if (begin_ == end_ && !Refill()) return EOF;
  return static_cast<unsigned char>(buffer_[begin_]);
}

bool CHexFileSource::ReadLine(std::string_view& text) {
  std::size_t count = 0;
  while (count < kMaxLine) {
    int c = Next();
    if (c == EOF) break;
    if (c == '\r' && Peek() == '\n') c = Next();
    line_[count++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  if (count == 0) return false;
  std::size_t length = 0;
  while (length < count && line_[length] != '\n' && line_[length] != '\0') ++length;
  text = std::string_view(line_, length);
  return true;
}

CHexMemorySource::CHexMemorySource(const std::uint8_t* bytes, std::size_t count)
    : pos_(reinterpret_cast<const char*>(bytes)), end_(pos_) {
  if (!bytes) return;
  const void* nul = std::memchr(bytes, 0, count);
  end_ = nul ? static_cast<const char*>(nul) : pos_ + count;
}

bool CHexMemorySource::ReadLine(std::string_view& text) {
  if (pos_ >= end_) return false;
  const std::size_t left = static_cast<std::size_t>(end_ - pos_);
  const std::size_t window = left < kMaxLine ? left : kMaxLine;
  const char* lf = static_cast<const char*>(std::memchr(pos_, '\n', window));
  const char* lineEnd = lf ? lf + 1 : pos_ + window;
  std::size_t length = 0;
  const std::size_t limit = static_cast<std::size_t>((lf ? lf : lineEnd) - pos_);
  while (length < limit && pos_[length] != '\r') ++length;
  text = std::string_view(pos_, length);
  pos_ = lineEnd;
  return true;
}
