/*
 * Saves a unit's memories to one binary file and loads them back into an image of the same shape.
 * The file holds the magic, then five blocks in a fixed order: flash, data space, serial EEPROM,
 * direct EEPROM, and 17 bytes of fuses with the fuse count last. Identity and layout are not
 * stored. Loading reads everything into temporaries and assigns only once every block is present
 * and each size matches, so a failure leaves the image as it was.
 */
#include "unit_state_file.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr char kMagic[8] = {'Z', 'E', 'K', 'S', 'I', 'M', 'S', '1'};

bool PutBlock(FILE* f, const uint8_t* data, uint32_t n) {
  // The length is written least significant byte first: 0x8000 becomes 00 80 00 00.
  uint8_t len[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                    static_cast<uint8_t>(n >> 24)};
  return std::fwrite(len, 1, 4, f) == 4 && std::fwrite(data, 1, n, f) == n;
}

bool GetBlock(FILE* f, std::vector<uint8_t>& out) {
  uint8_t len[4];
  if (std::fread(len, 1, 4, f) != 4) return false;
  const uint32_t n = len[0] | (len[1] << 8) | (len[2] << 16) | (static_cast<uint32_t>(len[3]) << 24);
  // A length above 16 MiB is refused before resize, so a garbled file cannot ask for a huge
  // buffer.
  if (n > (16u << 20)) return false;
  out.resize(n);
  return std::fread(out.data(), 1, n, f) == n;
}

}  // namespace

int SaveUnitState(const std::string& path, const TUnitImage& image) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 1;
  uint8_t fuses[17];
  std::memcpy(fuses, image.fuses, 16);
  fuses[16] = static_cast<uint8_t>(image.fuseCount);
  const bool ok = std::fwrite(kMagic, 1, 8, f) == 8 && PutBlock(f, image.flash.data(), image.flash.size()) &&
                  PutBlock(f, image.dataSpace.data(), image.dataSpace.size()) &&
                  PutBlock(f, image.serialEe.data(), image.serialEe.size()) &&
                  PutBlock(f, image.directEe.data(), image.directEe.size()) && PutBlock(f, fuses, 17);
  // The fclose result counts too, since buffered bytes may fail only when they are flushed.
  return (std::fclose(f) == 0 && ok) ? 0 : 1;
}

int LoadUnitState(const std::string& path, TUnitImage& image, std::string& error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = "cannot open " + path;
    return 1;
  }
  char magic[8];
  std::vector<uint8_t> flash, data, serial, direct, fuses;
  const bool ok = std::fread(magic, 1, 8, f) == 8 && std::memcmp(magic, kMagic, 8) == 0 && GetBlock(f, flash) &&
                  GetBlock(f, data) && GetBlock(f, serial) && GetBlock(f, direct) && GetBlock(f, fuses);
  std::fclose(f);
  if (!ok) {
    error = path + " is not a saved unit state";
    return 1;
  }
  if (flash.size() != image.flash.size() || data.size() != image.dataSpace.size() ||
      serial.size() != image.serialEe.size() || direct.size() != image.directEe.size() || fuses.size() != 17) {
    error = path + " was saved from a unit with other memory sizes";
    return 1;
  }
  image.flash = flash;
  image.dataSpace = data;
  image.serialEe = serial;
  image.directEe = direct;
  std::memcpy(image.fuses, fuses.data(), 16);
  image.fuseCount = fuses[16];
  return 0;
}
