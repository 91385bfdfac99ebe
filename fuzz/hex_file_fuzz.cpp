// The HEX and S-record reader through a FILE*, the way LoadHex reads a disk
// file: the text is served by an in-memory stream, so nothing touches the
// file system. The image is 4 KiB so that each run is cheap.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "image/hex_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static THexFile image(4096);
  FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!file) return 0;
  if (image.ParseHex(file) == 0) image.BuildPageMap(64);
  std::fclose(file);
  return 0;
}
