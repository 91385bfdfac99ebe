#pragma once
// Where the HEX reader takes its lines from. Both sources split lines the same
// way: a line ends after its line feed, and a line of more than 254 characters
// (line end included) is cut there, its remainder coming back as the next
// line. What counts as the line's text differs:
//  - CHexFileSource reads an open file as the text mode of the platform the
//    files come from would: CR LF arrives as LF. The text ends at a NUL
//    inside the line (the rest of that line is not looked at).
//  - CHexMemorySource reads a buffer (the included HEX entry of the special
//    start modes): a carriage return ends the line's text, and the whole
//    text ends at the buffer's last byte or at its first NUL byte.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

class CHexTextSource {
 public:
  // Longest line read at once, line end included.
  static constexpr std::size_t kMaxLine = 254;

  virtual ~CHexTextSource() = default;
  // Gives the next line's text (without its line end); false when the text
  // has run out. The view stays valid until the next call.
  virtual bool ReadLine(std::string_view& text) = 0;
  // True when reading stopped on an error rather than at the end of the text.
  virtual bool Failed() const { return false; }
};

class CHexFileSource : public CHexTextSource {
 public:
  explicit CHexFileSource(std::FILE* file);
  bool ReadLine(std::string_view& text) override;
  bool Failed() const override { return failed_; }

 private:
  int Next();
  int Peek();
  bool Refill();

  std::FILE* file_;
  static constexpr std::size_t kBufferSize = 65536;
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  bool failed_ = false;
  char line_[kMaxLine + 1];
};

class CHexMemorySource : public CHexTextSource {
 public:
  CHexMemorySource(const std::uint8_t* bytes, std::size_t count);
  bool ReadLine(std::string_view& text) override;

 private:
  const char* pos_;
  const char* end_;
};
