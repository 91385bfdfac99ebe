// Reading Intel HEX and Motorola S-record text into the image. The syntax is
// told by the first line that starts with ':' or 'S'; lines before it are
// skipped but counted, so reported line numbers match an editor's.

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "image/hex_file.h"
#include "image/hex_line_parser.h"
#include "image/hex_text_source.h"

namespace {
constexpr std::uint32_t kIntelExtendedLimit = 0x100000;
constexpr std::uint32_t kMaxCodeLine = 0xFFFF;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

int THexLineParser::Error(int high) const {
  image.errorLine = line;
  const std::uint32_t low = line < kMaxCodeLine ? line : kMaxCodeLine;
  return static_cast<int>((static_cast<std::uint32_t>(high) << 16) | low);
}

int THexLineParser::EndOfFile() {
  image.EraseBelowProgramStart();
  return kEndRecord;
}

int THexFile::ParseHexText(CHexTextSource& source) {
  format = 0;
  parseHint_ = nullptr;
  bytesOutside = outsideLow = outsideHigh = 0;
  if (!data) return -1;
  std::memset(data.get(), 0xFF, size);
  THexLineParser parser(*this);
  std::string_view line;
  while (source.ReadLine(line)) {
    ++parser.line;
    if (const std::size_t nul = source.NulAt()) {
      parseHint_ = "a NUL byte: this is no HEX or S-record text";
      return parser.Error(static_cast<int>(nul));
    }
    // Editors put a byte-order mark before the first line and blanks around
    // a record; the record is what lies between. Positions in messages stay
    // those of the line as the editor shows it (the mark is invisible there).
    if (parser.line == 1 && line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
    std::size_t lead = 0;
    while (lead < line.size() && IsBlank(line[lead])) ++lead;
    std::size_t end = line.size();
    while (end > lead && IsBlank(line[end - 1])) --end;
    const std::string_view text = line.substr(lead, end - lead);
    if (format == 0) {
      if (!text.empty() && text[0] == ':') {
        format = 1;
        extendedLimit = kIntelExtendedLimit;
      } else if (!text.empty() && text[0] == 'S') {
        format = 2;
      } else if (source.LineCut()) {
        // No line end where any record or comment of such a file would have
        // one: binary data, not text to skip line by line.
        parseHint_ = "no record starts within this line: this is no HEX or S-record text";
        return parser.Error(static_cast<int>(CHexTextSource::kMaxLine + 1));
      } else {
        continue;
      }
    }
    int result = format == 1 ? parser.ParseIntelLine(text) : parser.ParseSRecordLine(text);
    if (result == THexLineParser::kEndRecord) return 0;
    if (result != THexLineParser::kContinue) {
      const int high = (result >> 16) & 0xFFFF;
      if (high < kParseCountMismatch) result = parser.Error(high + static_cast<int>(lead));
      return result;
    }
  }
  if (source.TooLong()) return kParseTooLong;
  return source.Failed() ? -2 : -3;
}

int THexFile::ParseHex(std::FILE* file) {
  format = 0;
  if (!data) return -1;
  if (!file || std::fseek(file, 0, SEEK_SET) != 0) return -2;
  CHexFileSource source(file);
  return ParseHexText(source);
}

int THexFile::LoadHex(const std::filesystem::path& path) {
  // Opened without waiting: a pipe nobody writes into would hold the open for
  // ever. Only a regular file is read; a device or a pipe may never end.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) ::close(fd);
    if (fd < 0 || S_ISDIR(info.st_mode)) SetError("LoadHex: Can't open file !");
    else SetError("LoadHex: Can't open file !\n%s: not a regular file", path.c_str());
    return 1;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* file = fdopen(fd, "rb");
  if (!file) {
    ::close(fd);
    SetError("LoadHex: Can't open file !");
    return 1;
  }
  const int code = ParseHex(file);
  std::fclose(file);
  return FinishFileLoad(code, path.filename().string(), info.st_size == 0);
}

int THexFile::LoadHexBytes(const std::vector<std::uint8_t>& bytes, const std::string& name) {
  CHexMemorySource source(bytes.data(), bytes.size());
  return FinishFileLoad(ParseHexText(source), name, bytes.empty());
}

int THexFile::FinishFileLoad(int code, const std::string& name, bool empty) {
  if (code == -3 && format == 0) {
    // Not one record in it: a text file (notes, a listing) or an empty one
    // chosen by mistake. The reader's own word alone would send the operator
    // looking for a lost end record.
    if (empty)
      SetError("LoadHex: Unexpected end of file !\n%s is empty", name.c_str());
    else
      SetError("LoadHex: Unexpected end of file !\n%s is neither Intel HEX nor S-record: no line starts with ':' or 'S'",
               name.c_str());
    return 1;
  }
  return FinishLoad(code);
}

int THexFile::FinishLoad(int code) {
  if (code != 0) {
    ReportParseFailure(code);
    return 1;
  }
  const int pages = BuildPageMap(16);
  if (pages > 0) return 0;
  SetError(pages < 0 ? "LoadHex: PageHex - Not enought memory !" : "LoadHex: PageHex - Empty hex file !");
  return 1;
}

void THexFile::ReportParseFailure(int code) {
  switch (code) {
    case -1: SetError("LoadHex: Not enought memory !"); return;
    case -2: SetError("LoadHex: Fail access to file !"); return;
    case -3: SetError("LoadHex: Unexpected end of file !"); return;
    case kParseTooLong:
      SetError("LoadHex: File too long !\nmore than %llu bytes, longer than any firmware of the largest unit",
               static_cast<unsigned long long>(CHexTextSource::kMaxText));
      return;
    default: break;
  }
  const int high = (code >> 16) & 0xFFFF;
  const unsigned line = errorLine;
  switch (high) {
    case kParseAddressOverflow: SetError("LoadHex: Address space overflow (line:%u) !", line); return;
    case kParseChecksum: SetError("LoadHex: Checksum error (line:%u) !", line); return;
    case kParseUnknownType: SetError("LoadHex: Unknown rectype (line:%u) !", line); return;
    default:
      if (parseHint_) SetError("LoadHex: Error in file (line:%u, char:%i) !\n%s", line, high, parseHint_);
      else SetError("LoadHex: Error in file (line:%u, char:%i) !", line, high);
      return;
  }
}
