#pragma once
// THexFile: the in-memory image of a processor's program memory. Offset i of
// `data` is memory address i. The erased value is 0xFF: a byte that no file
// supplied holds 0xFF, and a byte holding 0xFF counts as empty everywhere (the
// page map ignores it, the writer leaves it out where it can).
//
// Results are small integer codes; nothing throws. On failure LoadHex and
// StoreHex leave an English text in `errorText`, which stays until the next
// failure.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class CHexTextSource;

class THexFile {
 public:
  THexFile() = default;
  explicit THexFile(std::uint32_t size);
  THexFile(const THexFile&) = delete;
  THexFile& operator=(const THexFile&) = delete;

  // Releases the previous buffer and creates one of `newSize` bytes, all
  // 0xFF; `programStart` becomes 0. The page map is left as it was (stale
  // until the next BuildPageMap). When the memory cannot be had the image is
  // left without a buffer (size 0), so the next read fails with
  // "LoadHex: Not enought memory !" instead of writing into nothing.
  void Allocate(std::uint32_t newSize);

  // Marks every page of `newPageSize` bytes that holds a byte other than
  // 0xFF. Returns `usedPages`, 0 for an image without data, -1 when the map
  // cannot be allocated (or the page size is not positive).
  int BuildPageMap(int newPageSize);

  // Reads an Intel HEX or Motorola S-record file into the image and builds
  // the page map with 16-byte pages. 0 on success, 1 on failure (text in
  // `errorText`). Only a regular file is read: a device or a
  // pipe is refused without waiting for it. Reads the file it is given, whatever mode the program
  // runs in (an updater's own firmware goes through LoadFirmware).
  int LoadHex(const std::filesystem::path& path);

  // The same for the bytes of the file `name` already in memory (read once,
  // so that what was checked of them is what is loaded); the texts name
  // `name` as LoadHex names its file.
  int LoadHexBytes(const std::vector<std::uint8_t>& bytes, const std::string& name);

  // The end of every load: translates a ParseHex code into `errorText`, or
  // builds the 16-byte page map after a successful parse. 0 or 1 as LoadHex.
  int FinishLoad(int code);

  // The reader's core, for callers that open the file themselves. `file` is
  // read from its start; CR LF line ends are taken as LF, and a byte-order
  // mark before the first line and blanks around a record are not part of
  // it. Returns 0 at the end record, -1 no buffer, -2 the file
  // cannot be positioned at its start or cannot be read, -3 the text ended
  // before an end record, kParseTooLong, and otherwise a positive code (a
  // NUL byte, or a line without a line end before the first record, is an
  // error at its position): low 16 bits the line
  // number (65535 for any later line; the full number is in `errorLine`),
  // high 16 bits the 1-based character position of the offending field or a
  // class (kParseCountMismatch and the others below). Does not build the page
  // map.
  int ParseHex(std::FILE* file);

  // The same for any text source (a file, or a memory buffer; both split
  // their lines alike).
  int ParseHexText(CHexTextSource& source);

  // Writes the image as Intel HEX with extended segment addressing, CR LF line
  // ends. 0 on success, 1 on failure (text in `errorText`, its second line the
  // path and the system's reason). The file appears whole or not at all
  // (whole_file.h).
  int StoreHex(const std::filesystem::path& path);

  // Classes in the high 16 bits of a positive ParseHex code.
  static constexpr int kParseCountMismatch = 0x4000;
  static constexpr int kParseUnknownType = 0x5000;
  static constexpr int kParseChecksum = 0x6000;
  static constexpr int kParseAddressOverflow = 0x7000;
  // ParseHex result for a text longer than any firmware (CHexTextSource::kMaxText).
  static constexpr int kParseTooLong = -4;

  std::uint32_t format = 0;  // 0 nothing read yet, 1 Intel HEX, 2 Motorola S-record
  std::int32_t programStart = 0;  // first byte of the programmable area
  std::uint32_t size = 0;
  std::unique_ptr<std::uint8_t[]> data;
  std::int32_t usedPages = 0;
  std::int32_t pageCount = 0;
  std::int32_t pageSize = 0;
  // Intel HEX data records whose extended base is at or above this are
  // skipped. The reader stores 0x100000 itself on the first ':' line.
  std::uint32_t extendedLimit = 0;
  std::unique_ptr<std::uint8_t[]> pageMap;
  std::uint8_t header[256] = {};  // data bytes of the last S0 record, not terminated
  // Room for a second line with a path and the system's reason.
  char errorText[1024] = {};
  // Full line number of the last positive ParseHex code; the code itself can
  // carry only 16 bits of it.
  std::uint32_t errorLine = 0;
  // Data bytes of the last read that lie outside the image and were left out
  // (an Intel HEX extended base at or above `extendedLimit`, or below
  // `programStart`), with the lowest and highest such address.
  std::uint64_t bytesOutside = 0;
  std::uint64_t outsideLow = 0;
  std::uint64_t outsideHigh = 0;

 private:
  void SetError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The operator's second line for the last "Error in file", when the line
  // was no record text at all; null otherwise.
  const char* parseHint_ = nullptr;
  void ReportParseFailure(int code);
  // FinishLoad for a whole file `name` (`empty`: of no bytes), which says
  // why a file without one record is not firmware.
  int FinishFileLoad(int code, const std::string& name, bool empty);
  void EraseBelowProgramStart();
  void NoteOutside(std::uint64_t address, std::uint64_t count);
  friend struct THexLineParser;
};
