/*
 * Manages the image buffer and its page map. Allocate gives an all-0xFF buffer, and BuildPageMap
 * marks the pages holding data. The erase helper blanks the area below programStart and adds each
 * dropped byte to the outside counters.
 */
#include "image/hex_file.h"

#include <cstdarg>
#include <cstring>
#include <new>

THexFile::THexFile(std::uint32_t size) { Allocate(size); }

void THexFile::Allocate(std::uint32_t newSize) {
  // The old buffer is released first, so a failed allocation leaves size 0 with no data.
  data.reset();
  size = 0;
  programStart = 0;
  if (newSize == 0) return;
  data.reset(new (std::nothrow) std::uint8_t[newSize]);
  if (!data) return;
  size = newSize;
  std::memset(data.get(), 0xFF, size);
}

int THexFile::BuildPageMap(int newPageSize) {
  usedPages = 0;
  pageSize = newPageSize;
  pageMap.reset();
  pageCount = 0;
  if (newPageSize <= 0) return -1;
  // 64-bit so that an image near 4 GiB cannot wrap the count to a tiny map.
  const std::uint64_t pages = (std::uint64_t{size} + newPageSize - 1) / newPageSize;
  // The count must fit pageCount's int32.
  if (pages > 0x7FFFFFFF) return -1;
  // At least one byte is allocated, so an empty image still gets a map and reports 0 used pages.
  pageMap.reset(new (std::nothrow) std::uint8_t[pages ? pages : 1]);
  if (!pageMap) return -1;
  pageCount = static_cast<std::int32_t>(pages);
  std::memset(pageMap.get(), 0, pages);
  const std::uint32_t step = static_cast<std::uint32_t>(newPageSize);
  for (std::uint64_t page = 0; page < pages; ++page) {
    const std::uint64_t begin = page * step;
    // The last page may be partial: size 40 with 16-byte pages gives 3 pages, the third covering
    // 32..39.
    const std::uint64_t end = begin + step < size ? begin + step : size;
    for (std::uint64_t i = begin; i < end; ++i) {
      if (data[i] != 0xFF) {
        pageMap[page] = 1;
        ++usedPages;
        // One non-0xFF byte is enough to mark the page.
        break;
      }
    }
  }
  return usedPages;
}

void THexFile::SetError(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(errorText, sizeof errorText, fmt, args);
  va_end(args);
}

void THexFile::EraseBelowProgramStart() {
  if (programStart <= 0 || !data) return;
  const std::uint32_t end = static_cast<std::uint32_t>(programStart) < size ? programStart : size;
  for (std::uint32_t a = 0; a < end; ++a)
    if (data[a] != 0xFF) NoteOutside(a, 1);
  std::memset(data.get(), 0xFF, end);
}

void THexFile::NoteOutside(std::uint64_t address, std::uint64_t count) {
  if (count == 0) return;
  // With no bytes noted yet, the old bounds are ignored.
  if (bytesOutside == 0 || address < outsideLow) outsideLow = address;
  if (bytesOutside == 0 || address + count - 1 > outsideHigh) outsideHigh = address + count - 1;
  bytesOutside += count;
}
