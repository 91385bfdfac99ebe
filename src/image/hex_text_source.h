#pragma once
// Where the HEX reader takes its lines from: an open file, or a memory buffer
// (the included HEX entry of an updater, which the builder checked as a file).
// Both split their text by one set of rules, so that a file the builder
// accepts reads the same in the updater it goes into:
//  - a line ends after its line feed; CR LF counts as one line end;
//  - a line of more than 254 characters (line end included) is cut there,
//    its remainder coming back as the next line (LineCut tells);
//  - a NUL byte is kept in the line's text and reported (NulAt): no HEX or
//    S-record text holds one, so the reader refuses the line;
//  - no more than kMaxText bytes are read (TooLong tells).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

class CHexTextSource {
 public:
  // Longest line read at once, line end included.
  static constexpr std::size_t kMaxLine = 254;
  // The largest image a unit can hold (16 bits of 256-byte blocks) takes
  // about 5 characters of text a byte written as records of 4 data bytes,
  // shorter than any writer makes them; no firmware's text is longer than
  // this, and a source that never ends stops here.
  static constexpr std::uint64_t kLargestImage = 0x1000000;
  static constexpr std::uint64_t kMaxText = kLargestImage * 8;

  virtual ~CHexTextSource() = default;
  // Gives the next line's text (without its line end); false when the text
  // has run out. The view stays valid until the next call.
  bool ReadLine(std::string_view& text);
  // True when reading stopped on an error rather than at the end of the text.
  virtual bool Failed() const { return false; }
  // The last line had no line end within kMaxLine characters.
  bool LineCut() const { return cut_; }
  // 1-based position of the first NUL byte in the last line, 0 for none.
  std::size_t NulAt() const { return nulAt_; }
  // The text went on beyond kMaxText bytes; reading stopped there.
  bool TooLong() const { return tooLong_; }

 protected:
  // Points [begin, end) at the next piece of the text; false at its end.
  virtual bool Refill(const char*& begin, const char*& end) = 0;

 private:
  int Next();
  int Peek();

  const char* begin_ = nullptr;
  const char* end_ = nullptr;
  bool ended_ = false;
  bool cut_ = false;
  bool tooLong_ = false;
  std::size_t nulAt_ = 0;
  std::uint64_t taken_ = 0;
  char line_[kMaxLine + 1];
};

class CHexFileSource : public CHexTextSource {
 public:
  explicit CHexFileSource(std::FILE* file);
  bool Failed() const override { return failed_; }

 protected:
  bool Refill(const char*& begin, const char*& end) override;

 private:
  std::FILE* file_;
  static constexpr std::size_t kBufferSize = 65536;
  std::unique_ptr<char[]> buffer_;
  bool failed_ = false;
};

class CHexMemorySource : public CHexTextSource {
 public:
  CHexMemorySource(const std::uint8_t* bytes, std::size_t count);

 protected:
  bool Refill(const char*& begin, const char*& end) override;

 private:
  const char* bytes_;
  std::size_t count_;
  bool given_ = false;
};
