#pragma once
// Small helpers for the image tests: a temporary folder, whole-file reads and
// writes, and running the outside tools (srec_cat) the tests compare against.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void WriteFile(const std::filesystem::path& path, const std::string& bytes);
std::string ReadFile(const std::filesystem::path& path);
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path);

// The committed fixtures made by make_real_files.sh.
std::filesystem::path RealFile(const std::string& name);

// Runs a shell command; true when it exits with 0.
bool RunCommand(const std::string& command);
std::string Quote(const std::filesystem::path& path);
