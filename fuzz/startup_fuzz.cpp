// The start-up decision on archives of any entry names: each input line is
// one entry of the root (a line starting with '/' a directory), or of a lone
// "QAVEN" directory when the first byte says so. The rules look at each entry
// once, so a few dozen entries show all they can; more only slow the run.

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/qaven.h"
#include "archive/startup_decision.h"

namespace {
constexpr int kMaxEntries = 48;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  CQaven archive;
  const bool inside = data[0] & 1;
  if (inside) {
    QAVEN_FILE directory;
    directory.SetName("QAVEN");
    directory.flags = kQavenDirectoryFlag;
    AppendQavenChild(archive.Root(), std::move(directory));
  }
  const char* where = inside ? "QAVEN" : "";
  std::string path;
  std::string line;
  int entries = 0;
  for (size_t i = 1; i <= size && entries < kMaxEntries; ++i) {
    if (i == size || data[i] == '\n') {
      if (!line.empty() && line[0] == '/') {
        QAVEN_FILE directory;
        directory.SetName(line.c_str() + 1);
        directory.flags = kQavenDirectoryFlag;
        if (QAVEN_FILE* parent = archive.FindDirectory(nullptr, where))
          AppendQavenChild(*parent, std::move(directory));
      } else if (!line.empty() && path.empty()) {
        path = line;  // the first plain line is the program's own path
      } else if (!line.empty()) {
        archive.AddEmptyFile(where, line.c_str());
      }
      line.clear();
      ++entries;
    } else {
      line += static_cast<char>(data[i]);
    }
  }
  DecideFromArchive(archive, path.c_str());
  return 0;
}
