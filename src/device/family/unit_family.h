#pragma once
// What differs between the processor families a unit can be built on (AVR,
// dsPIC, SH-2, SAMC): where its memory lies, how its head is read, how an
// upload marks, writes, checks and closes it, how a download is made whole
// and how its head reads out. The head read learns the family from the
// unit's hardware answer; from then on every operation asks FamilyOf(head)
// instead of deciding by the family number itself. A new family is one new
// class and one line in the factory.

#include <cstdint>
#include <string>

#include "link/device_head.h"

class CUnitLink;
class THexFile;

class CUnitFamily {
 public:
  virtual ~CUnitFamily() = default;

  // --- what the operator reads ---
  virtual const char* Name() const = 0;
  // The fuse bytes the command line shows, and those a fuse reply fills.
  virtual int FuseBytesShown() const = 0;
  virtual int FuseBytesKept() const = 0;
  // The tail of the processor line: what the fuse bytes say.
  virtual std::string FuseText(const TDeviceHead& head) const = 0;
  virtual std::string BootLengthText(const TDeviceHead& head) const = 0;
  // AVR units name their processor by one code; the others by code and subtype.
  virtual bool HasProcessorSubtype() const { return true; }
  // AVR hardware 0x1088 carries an oscillator calibration in its table.
  virtual bool KeepsCalibration() const { return false; }
  // A tunnel-capable command set is named only for the families that have one.
  virtual bool NamesTunnelCommandSet() const { return true; }
  virtual bool HasRevisedCommands() const { return false; }

  // --- memory ---
  // Fills bootStart, tableAddress, noteAddress, imageLimit, protectLow and
  // protectHigh from flashTop, bootPages, flashBlocks and procCode.
  virtual void ComputeLayout(TDeviceHead& head) const = 0;
  virtual int ProgramStart() const { return 0; }
  // The HW table kept as 44 bytes of words instead of 48 bytes.
  virtual bool UsesTableWords() const { return false; }
  virtual bool HasNote() const { return true; }
  // Bytes of an address in SET_ADDR.
  virtual int AddressWidth(const TDeviceHead& head) const;
  // The highest extended address a firmware file for this family may use.
  virtual uint32_t ImageAddressLimit() const { return 0xFFFFFFFFu; }

  // --- head read ---
  // AVR units answer the hardware question with their flash size only and
  // keep the rest in a boot head; the others report everything at once.
  virtual bool ReportsInHwAnswer() const { return true; }
  virtual int ReadHead(CUnitLink& chan) const = 0;
  // dsPIC units stay at the rate they announce at, high-speed bit or not.
  virtual bool KeepsItsRate() const { return false; }
  // Sets locked and fuseErrors from fuseBytes; called for units that can read
  // their fuses, with locked 1 and no errors set before.
  virtual void DecodeFuses(TDeviceHead& head) const = 0;

  // --- upload ---
  // SND_SPEC "upload start" before the pages (SAMC sends it with its run mark).
  virtual bool AnnouncesUploadBeforePages() const { return true; }
  // Clears the run mark, so that a broken upload leaves the unit in its
  // bootloader. 0 done, 1 failed.
  virtual int LockBootSign(CUnitLink& chan) const = 0;
  // Page 0 carries the jump into the bootloader: written, never bare erased.
  virtual bool FirstPageHoldsBootVector() const { return false; }
  // The read wait of page operations; 0 keeps the channel's own.
  virtual int PageReadWaitMs() const { return 0; }
  // Bytes of a read-back page the unit keeps for itself: taken from the image,
  // so that the verify does not see them.
  virtual void MaskKeptBytes(const uint8_t* image, uint32_t address, int pageSize, uint8_t* page, int n) const;
  virtual bool HasLockStep() const { return true; }
  // The lock step's own work. 0 done (or nothing to do), 1 failed.
  virtual int LockProcessor(CUnitLink& chan) const;
  // What the table written at the end repeats of the head.
  virtual void RenewTable(TDeviceHead& head) const;
  // The commit that ends an upload. 0 done, 1 failed.
  virtual int SendEndSpecial(CUnitLink& chan) const;

  // --- download ---
  // After the pages were read: what the unit keeps elsewhere is put back.
  // 0 done, 1 failed (a repeated step asks only this again).
  virtual int CompleteDownload(CUnitLink& chan) const;
  // Before the image is stored in a file.
  virtual void PrepareDownloadForStore(THexFile& image) const;

 protected:
  // The bootloader's share of the flash; 0 % for a unit that reports no flash.
  static int BootPercent(const TDeviceHead& head);
  // The bootloader's length in words with its share, for word-addressed units.
  static std::string BootLengthInWords(const TDeviceHead& head);
};

// The family of a unit. An unknown number reads as AVR, as the hardware
// answer of a unit without a family byte does.
const CUnitFamily& FamilyOf(int family);
inline const CUnitFamily& FamilyOf(const TDeviceHead& head) { return FamilyOf(head.family); }
