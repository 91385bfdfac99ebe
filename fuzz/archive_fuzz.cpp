// The archive from bytes in memory: open (with and without contents, as the
// first byte says), read every file, decide the start-up from what was read,
// and save the tree into an in-memory file, so nothing reaches the disk.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/qaven.h"
#include "archive/startup_decision.h"

namespace {

void ReadEveryFile(CQaven& archive, QAVEN_FILE& directory, const std::string& path) {
  for (QAVEN_FILE& child : directory.children) {
    if (child.IsDirectory()) {
      if (path.size() < 200) ReadEveryFile(archive, child, path + "\\" + child.name);
    } else {
      archive.ReadFile(path.c_str(), child.name);
    }
  }
}

// A file that lives in memory only; SaveTo reaches it by its /proc path.
const std::string& SaveTarget() {
  static const std::string path = [] {
    const int fd = memfd_create("archive-fuzz", 0);
    return "/proc/self/fd/" + std::to_string(fd);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool withoutContents = data[0] & 1;
  CQaven archive;
  archive.OpenFromMemory(data + 1, size - 1, withoutContents);
  ReadEveryFile(archive, archive.Root(), "");
  DecideFromArchive(archive, "200115a_tool");
  if (data[0] & 2) {
    FILE* target = std::fopen(SaveTarget().c_str(), "r+b");
    if (target) {
      // A host of a few bytes, so the archive goes behind it at 256.
      ftruncate(fileno(target), 0);
      std::fwrite("host", 1, 4, target);
      std::fclose(target);
      archive.SaveTo(SaveTarget().c_str(), 4);
    }
  }
  return 0;
}
