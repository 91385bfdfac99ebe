/*
 * Keeps a RAM window of at least two pages over flash, with one dirty flag per page. Any entry
 * point that finds its address outside the window first anchors it at that address's page and
 * refills the whole window from flash. LoadPage and Refresh reload one page, Place writes into the
 * window and marks pages dirty, and PagesToWrite lists what a page write programs until ClearDirty
 * resets the flags.
 */
#include "page_buffer.h"

#include <algorithm>

void CPageBuffer::Reset(int pageSize) {
  // A non-positive page size falls back to 128. Page size 128 gives a 512-byte window of four
  // pages; page size 512 gives 1024 bytes, two pages.
  pageSize_ = pageSize > 0 ? pageSize : 128;
  const int window = std::max(512, 2 * pageSize_);
  bytes_.assign(window, 0xFF);
  dirty_.assign(window / pageSize_, false);
  valid_ = false;
  base_ = 0;
}

bool CPageBuffer::Holds(uint32_t address, int n) const {
  return valid_ && address >= base_ && address + static_cast<uint32_t>(n) <= base_ + bytes_.size();
}

void CPageBuffer::Fill(const std::vector<uint8_t>& flash, uint32_t from, int n) {
  for (int i = 0; i < n; ++i) {
    const uint32_t a = from + i;
    // Addresses past the end of flash read as erased 0xFF.
    bytes_[a - base_] = a < flash.size() ? flash[a] : 0xFF;
  }
}

void CPageBuffer::Anchor(const std::vector<uint8_t>& flash, uint32_t address) {
  base_ = PageBase(address);
  valid_ = true;
  Fill(flash, base_, static_cast<int>(bytes_.size()));
  std::fill(dirty_.begin(), dirty_.end(), false);
}

void CPageBuffer::LoadPage(const std::vector<uint8_t>& flash, uint32_t address) {
  if (!Holds(address, 1)) {
    Anchor(flash, address);
    return;
  }
  const uint32_t page = PageBase(address);
  Fill(flash, page, pageSize_);
  dirty_[(page - base_) / pageSize_] = false;
}

void CPageBuffer::Place(const std::vector<uint8_t>& flash, uint32_t address, const uint8_t* data, int n) {
  if (!Holds(address, n)) Anchor(flash, address);
  const int room = static_cast<int>(base_ + bytes_.size() - address);
  // A write longer than the room left after address is cut at the window's end.
  n = std::min(n, room);
  for (int i = 0; i < n; ++i) bytes_[address - base_ + i] = data[i];
  for (uint32_t page = PageBase(address); page < address + n; page += pageSize_) dirty_[(page - base_) / pageSize_] = true;
}

void CPageBuffer::Read(const std::vector<uint8_t>& flash, uint32_t address, uint8_t* out, int n) {
  if (!Holds(address, 1)) Anchor(flash, address);
  for (int i = 0; i < n; ++i) {
    const uint32_t a = address + i;
    if (a < base_ + bytes_.size())
      out[i] = bytes_[a - base_];
    else
      out[i] = a < flash.size() ? flash[a] : 0xFF;
  }
}

std::vector<uint32_t> CPageBuffer::PagesToWrite(const std::vector<uint8_t>& flash, uint32_t address) {
  if (!Holds(address, 1)) Anchor(flash, address);
  std::vector<uint32_t> pages;
  const uint32_t own = PageBase(address);
  for (size_t slot = 0; slot < dirty_.size(); ++slot) {
    const uint32_t page = base_ + static_cast<uint32_t>(slot) * pageSize_;
    // The page holding address is listed even when clean, so a page write programs at least that
    // page.
    if (dirty_[slot] || page == own) pages.push_back(page);
  }
  return pages;
}

void CPageBuffer::ClearDirty() { std::fill(dirty_.begin(), dirty_.end(), false); }

void CPageBuffer::Refresh(const std::vector<uint8_t>& flash, uint32_t base) {
  if (!Holds(base, pageSize_)) return;
  Fill(flash, base, pageSize_);
  dirty_[(base - base_) / pageSize_] = false;
}
