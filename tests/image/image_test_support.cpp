/*
 * Test helpers: TTempDir makes a unique folder from a mkdtemp pattern and removes it with
 * everything in it when destroyed, ignoring errors. The file helpers read and write whole files in
 * binary mode. RealFile puts fixture names under the folder named by RIZAVAZI_SOURCE_DIR, or under
 * "." when it is unset. Quote makes a path safe to use as one shell word for RunCommand.
 */
#include "tests/image/image_test_support.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

TTempDir::TTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "rizavazi-image-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the buffer itself, which is why path_ is taken from pattern
  // afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TTempDir::~TTempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  const std::string text = ReadFile(path);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::filesystem::path RealFile(const std::string& name) {
  const char* root = std::getenv("RIZAVAZI_SOURCE_DIR");
  return std::filesystem::path(root ? root : ".") / "tests/image/real_files" / name;
}

bool RunCommand(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string Quote(const std::filesystem::path& path) {
  std::string quoted = "'";
  for (char c : path.string()) {
    // Each single quote closes the quoting, adds an escaped quote and opens the quoting again, so
    // the shell sees it as a literal character.
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  return quoted + "'";
}
