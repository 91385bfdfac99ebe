#pragma once
// The bootloader's page buffer.
//
// Model: the buffer is a RAM window of W = max(512, 2 * pageSize) bytes that
// mirrors flash from a page-aligned base address. It moves ("anchors") to the
// page of an address that lies outside it, and is then filled from flash as a
// whole, so that a block read of up to W bytes that crosses a page boundary
// (the SH-2 note at 0xF54, the AVR note on 128-byte pages) sees flash as it is.
//
//   rdpg  (WHAT 0x10) at address A: when A lies in the window, exactly the one
//         page holding A is reloaded from flash (what SND_DATA placed in the
//         other pages stays); otherwise the window anchors at A's page.
//   SND_DATA at A, n bytes: placed at A (the window anchors at A's page first
//         when A .. A+n-1 does not fit); every page touched becomes "dirty".
//         The current address does not move.
//   GET_DATA at A, n bytes: from the window; bytes past its end from flash.
//   wrpg  (WHAT 0x40) at A: the page holding A and every dirty page are
//         programmed from the window; with erpg they are erased first, without
//         it programming can only clear bits, as on real flash. The current
//         address then moves to the end of the highest page programmed.
//   erpg  alone (SET_ADR 0x24, NOP 0x20): the page holding A is erased, and its
//         copy in the window follows.
//
// So a reload restores exactly one page (the page-size probe sees the page size
// as the count of leading bytes restored), a read-modify-write of a range that
// crosses a page boundary programs both pages, and consecutive page writes
// continue at the next page without a new address.

#include <cstdint>
#include <vector>

class CPageBuffer {
 public:
  void Reset(int pageSize);
  int PageSize() const { return pageSize_; }

  void LoadPage(const std::vector<uint8_t>& flash, uint32_t address);
  void Place(const std::vector<uint8_t>& flash, uint32_t address, const uint8_t* data, int n);
  void Read(const std::vector<uint8_t>& flash, uint32_t address, uint8_t* out, int n);

  // Page bases that a page write at address programs (ascending); anchors the
  // window first when address lies outside it.
  std::vector<uint32_t> PagesToWrite(const std::vector<uint8_t>& flash, uint32_t address);
  // The window's copy of the page at base (which must lie in the window).
  const uint8_t* PageData(uint32_t base) const { return bytes_.data() + (base - base_); }
  void ClearDirty();
  // Flash of the page at base changed behind the window's back (erase).
  void Refresh(const std::vector<uint8_t>& flash, uint32_t base);

  uint32_t PageBase(uint32_t address) const { return address - address % static_cast<uint32_t>(pageSize_); }

 private:
  bool Holds(uint32_t address, int n) const;
  void Anchor(const std::vector<uint8_t>& flash, uint32_t address);
  void Fill(const std::vector<uint8_t>& flash, uint32_t from, int n);

  int pageSize_ = 128;
  bool valid_ = false;
  uint32_t base_ = 0;
  std::vector<uint8_t> bytes_;
  std::vector<bool> dirty_;
};
