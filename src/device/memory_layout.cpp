#include "device/memory_layout.h"

namespace {

constexpr int kSh2BootStart = 0x3D000;
constexpr int kSh2TableAddress = 0xFD4;
constexpr int kSh2NoteAddress = 0xF54;
constexpr int kSamcTableAddress = 0x8000;
constexpr int kSamcNoteAddress = 0x8030;
constexpr int kNoteSize = 128;

void LayoutAvr(TDeviceHead& h) {
  h.bootStart = h.flashTop + 256 - 256 * h.bootPages;
  h.tableAddress = h.bootStart - HWT_SIZE;
  // The 328 parts keep the note a whole page below the bootloader.
  h.noteAddress = (h.procCode == 0x15 || h.procCode == 0x19) ? h.bootStart - 256 : h.tableAddress - kNoteSize;
  h.imageLimit = h.noteAddress;
  h.protectLow = static_cast<uint32_t>(h.bootStart);
  h.protectHigh = static_cast<uint32_t>(h.flashTop);
}

void LayoutDspic(TDeviceHead& h) {
  h.bootStart = h.flashTop - 256 * h.bootPages;
  h.tableAddress = h.bootStart - HWT_WORDS_SIZE;
  h.noteAddress = h.tableAddress - 256;
  h.imageLimit = h.noteAddress;
  h.protectLow = static_cast<uint32_t>(h.bootStart);
  h.protectHigh = static_cast<uint32_t>(h.flashTop);
}

void LayoutSh2(TDeviceHead& h) {
  h.bootStart = kSh2BootStart;
  h.tableAddress = kSh2TableAddress;
  h.noteAddress = kSh2NoteAddress;
  h.imageLimit = h.flashBlocks * 256;
  h.protectLow = kSh2BootStart;
  h.protectHigh = static_cast<uint32_t>(h.flashTop);
}

void LayoutSamc(TDeviceHead& h) {
  h.bootStart = 0;
  h.tableAddress = kSamcTableAddress;
  h.noteAddress = kSamcNoteAddress;
  h.imageLimit = h.flashTop;
  h.protectLow = 0;
  h.protectHigh = kSamcTableAddress;
}

}  // namespace

void ComputeLayout(TDeviceHead& head) {
  switch (head.family) {
    case FAMILY_DSPIC: return LayoutDspic(head);
    case FAMILY_SH2: return LayoutSh2(head);
    case FAMILY_SAMC: return LayoutSamc(head);
    default: return LayoutAvr(head);
  }
}

bool PageInBootArea(const TDeviceHead& head, uint32_t address, int pageSize) {
  const uint64_t end = static_cast<uint64_t>(address) + static_cast<uint64_t>(pageSize > 0 ? pageSize : 1);
  return end > head.protectLow && address <= head.protectHigh;
}

int ProgramStartOf(int family) { return family == FAMILY_SAMC ? SAMC_PROGRAM_START : 0; }

bool UsesTableWords(int family) { return family == FAMILY_DSPIC || family == FAMILY_SH2; }

bool HasNote(int family) { return family != FAMILY_DSPIC; }
