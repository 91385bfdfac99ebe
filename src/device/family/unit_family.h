#pragma once
// What differs between the processor families a unit can be built on (AVR,
// dsPIC, SH-2, SAMC) by procedure: how its head is read, where its memory
// lies, how an upload marks, checks and closes it, how a download is made
// whole, and what its fuse bytes say. What differs by fact is the family's
// row (family_traits.h). The head read learns the family from the unit's
// hardware answer; from then on the device layer asks FamilyOf(head)
// (family_of.h) instead of deciding by the family number itself.
//
// The device layer's floors, each including only those below it:
//  1. facts: family_traits.h and the helpers that need only data (the head
//     answer, the HW table, the processor table, command sets, fuse bits);
//  2. this interface and what the families share (head_steps.h,
//     programming_common.h);
//  3. the families (avr_family.cpp ...);
//  4. FamilyOf and everything that picks a family by the head (the head
//     read's entry, the programming flows, the head texts, the operations).

#include <cstdint>
#include <string>

#include "core/device_head.h"
#include "device/device_ops.h"
#include "device/family/family_traits.h"

class CJobContext;
class THexFile;

class CUnitFamily {
 public:
  explicit CUnitFamily(const TFamilyTraits& traits) : traits_(traits) {}
  virtual ~CUnitFamily() = default;
  CUnitFamily(const CUnitFamily&) = delete;
  CUnitFamily& operator=(const CUnitFamily&) = delete;

  const TFamilyTraits& Traits() const { return traits_; }

  // --- what the operator reads ---
  // The tail of the processor line: what the fuse bytes say.
  virtual std::string FuseText(const TDeviceHead& head) const = 0;
  virtual std::string BootLengthText(const TDeviceHead& head) const = 0;

  // --- memory ---
  // Fills bootStart, tableAddress, noteAddress, imageLimit, protectLow and
  // protectHigh from flashTop, bootPages, flashBlocks and procCode.
  virtual void ComputeLayout(TDeviceHead& head) const = 0;

  // --- head read ---
  // Everything after the hardware answer: the boot head or the answer's own
  // fields, the HW table, the note, the fuses, the image sized for the unit,
  // and the rate the unit can follow. kDone; kCommFailure (with the reason in
  // the trace; the job retries); kBootloaderMismatch.
  virtual TOpResult ReadHead(CJobContext& chan) const = 0;
  // Keeps the family's share of a fuse reply in fuseBytes (the rest zeroed, so
  // that a short reply never mixes with an earlier unit's bytes) and decodes it.
  void ApplyFuseReply(TDeviceHead& head, const uint8_t* reply, int length) const;
  // Sets locked and fuseErrors from the fuse bytes; level 0 units have no
  // fuse reading: locked 1, no errors.
  void DecodeFuses(TDeviceHead& head) const;

  // --- upload ---
  // Clears the run mark, so that a broken upload leaves the unit in its
  // bootloader. kDone or kCommFailure.
  virtual TOpResult LockBootSign(CJobContext& chan) const = 0;
  // Bytes of a read-back page the unit keeps for itself: taken from the image,
  // so that the verify does not see them.
  virtual void MaskKeptBytes(const uint8_t* image, uint32_t address, int pageSize, uint8_t* page, int n) const;
  // The lock step's own work. kDone (also with nothing to do) or kCommFailure.
  virtual TOpResult LockProcessor(CJobContext& chan) const;
  // What the table written at the end repeats of the head.
  virtual void RenewTable(TDeviceHead& head) const;
  // The commit that ends an upload. kDone or kCommFailure.
  virtual TOpResult SendEndSpecial(CJobContext& chan) const;

  // --- download ---
  // After the pages were read: what the unit keeps elsewhere is put back.
  // kDone or kCommFailure (a repeated step asks only this again).
  virtual TOpResult CompleteDownload(CJobContext& chan) const;
  // Before the image is stored in a file.
  virtual void PrepareDownloadForStore(THexFile& image) const;

 protected:
  // Sets locked and fuseErrors from fuseBytes of a unit that can read its
  // fuses; locked 1 and no errors are set before.
  virtual void DecodeFuseBytes(TDeviceHead& head) const = 0;
  // The bootloader's share of the flash; 0 % for a unit that reports no flash.
  static int BootPercent(const TDeviceHead& head);
  // The bootloader's length in words with its share, for word-addressed units.
  static std::string BootLengthInWords(const TDeviceHead& head);

 private:
  const TFamilyTraits& traits_;
};
