#pragma once
// Shared helpers for the archive tests: a scratch directory, whole-file I/O,
// and a hand-made writer of the archive layout that does not use CQaven.

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "tests/support/run_command.h"

using TBytes = std::vector<uint8_t>;

class CScratchDir {
 public:
  CScratchDir() {
    char pattern[] = "/tmp/rizavazi-archive-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~CScratchDir() { std::filesystem::remove_all(path); }
  std::string File(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

inline void WriteBytes(const std::string& path, const TBytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline TBytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline TBytes Repeated(size_t count, uint8_t value) { return TBytes(count, value); }

// Bytes that deflate cannot shrink.
inline TBytes Noise(size_t count, uint32_t seed = 12345) {
  TBytes bytes(count);
  for (auto& b : bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return bytes;
}

// Text that compresses well, like a HEX file.
inline TBytes HexLikeText(size_t lines) {
  std::string text;
  char line[64];
  for (size_t i = 0; i < lines; ++i) {
    std::snprintf(line, sizeof(line), ":10%04X00000102030405060708090A0B0C0D0E0F%02X\n", static_cast<unsigned>(i * 16),
                  static_cast<unsigned>(i & 0xFF));
    text += line;
  }
  return TBytes(text.begin(), text.end());
}

inline uint32_t Le32(const TBytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
inline uint16_t Le16(const TBytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

inline void PutLe(TBytes& out, uint64_t value, int count) {
  for (int i = 0; i < count; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The marker as the format table gives it.
inline TBytes MarkerBytes() {
  std::string text = "##QAVEN_HEADER##";
  TBytes marker(text.begin(), text.end());
  for (uint8_t v = 0x21; v <= 0x2E; ++v) marker.push_back(v);
  marker.push_back(0x3A);
  marker.push_back(0x3E);
  return marker;
}

// One 79-byte record written field by field.
inline TBytes RecordBytes(const std::string& name, uint32_t offset, uint32_t size, uint32_t packed, uint64_t time,
                          uint16_t flags, uint32_t content = 0) {
  TBytes out(53, 0);
  for (size_t i = 0; i < name.size() && i < 53; ++i) out[i] = static_cast<uint8_t>(name[i]);
  PutLe(out, offset, 4);
  PutLe(out, size, 4);
  PutLe(out, packed, 4);
  PutLe(out, time, 8);
  PutLe(out, flags, 2);
  PutLe(out, content, 4);
  return out;
}

inline void Append(TBytes& out, const TBytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// A host of `hostLength` bytes padded to 256, the marker, then `body`.
inline TBytes WithArchive(size_t hostLength, const TBytes& body) {
  TBytes file = Repeated(hostLength, 0x5A);
  file.resize((hostLength + 255) / 256 * 256, 0);
  Append(file, MarkerBytes());
  Append(file, body);
  return file;
}

// A shell command's exit status and what it printed on both streams.
inline TRun RunCommand(const std::string& command) { return RunShell(command + " 2>&1"); }
