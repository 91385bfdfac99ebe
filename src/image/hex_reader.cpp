// Reading Intel HEX and Motorola S-record text into the image. The syntax is
// told by the first line that starts with ':' or 'S'; lines before it are
// skipped but counted, so reported line numbers match an editor's.

#include <cstring>
#include <sys/stat.h>

#include "image/hex_file.h"
#include "image/hex_line_parser.h"
#include "image/hex_text_source.h"

namespace {
constexpr std::uint32_t kIntelExtendedLimit = 0x100000;
constexpr std::uint32_t kMaxCodeLine = 0xFFFF;

bool IsDirectory(std::FILE* file) {
  struct stat info;
  return fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode);
}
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
  bytesOutside = outsideLow = outsideHigh = 0;
  if (!data) return -1;
  std::memset(data.get(), 0xFF, size);
  THexLineParser parser(*this);
  std::string_view text;
  while (source.ReadLine(text)) {
    ++parser.line;
    if (format == 0) {
      if (!text.empty() && text[0] == ':') {
        format = 1;
        extendedLimit = kIntelExtendedLimit;
      } else if (!text.empty() && text[0] == 'S') {
        format = 2;
      } else {
        continue;
      }
    }
    const int result = format == 1 ? parser.ParseIntelLine(text) : parser.ParseSRecordLine(text);
    if (result == THexLineParser::kEndRecord) return 0;
    if (result != THexLineParser::kContinue) return result;
  }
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
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file && IsDirectory(file)) {
    std::fclose(file);
    file = nullptr;
  }
  if (!file) {
    SetError("LoadHex: Can't open file !");
    return 1;
  }
  const int code = ParseHex(file);
  std::fclose(file);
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
    default: break;
  }
  const int high = (code >> 16) & 0xFFFF;
  const unsigned line = errorLine;
  switch (high) {
    case kParseAddressOverflow: SetError("LoadHex: Address space overflow (line:%u) !", line); return;
    case kParseChecksum: SetError("LoadHex: Checksum error (line:%u) !", line); return;
    case kParseUnknownType: SetError("LoadHex: Unknown rectype (line:%u) !", line); return;
    default: SetError("LoadHex: Error in file (line:%u, char:%i) !", line, high); return;
  }
}
