// The HEX and S-record reader on text held in memory, with a small image so
// that each run is cheap. The first byte picks the image size, the program
// start and the extended-address limit; the rest is the text.

#include <cstddef>
#include <cstdint>

#include "image/hex_file.h"
#include "image/hex_text_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t shape = data[0];
  static THexFile image;
  const uint32_t imageSize = 256u << (shape & 7);  // 256 bytes .. 32 KiB
  if (image.size != imageSize) image.Allocate(imageSize);
  image.programStart = (shape & 0x08) ? 0x40 : 0;
  CHexMemorySource source(data + 1, size - 1);
  if (image.ParseHexText(source) == 0) image.BuildPageMap((shape & 0x10) ? 128 : 16);
  return 0;
}
