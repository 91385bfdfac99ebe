#pragma once
// One job of the fault soak: a fresh simulated unit of a preset whose
// application area holds other content than the firmware, a seeded random
// firmware image that covers most of that area (with a few erased pages in
// it and the rest of the area erased); connect, then byte faults on the line
// from the post of an upload with verify, optionally a pulled cable, and
// then compare what the unit holds with what the upload is meant to set.
// A download job instead reads the unit's application area into a HEX file
// under the same faults; a download that reports success while the file
// differs from the unit's flash is a silent corruption too.
//
// What the upload sets, and so what is compared:
//  - every byte of the application area (from its start to the end of the
//    image, or to the bootloader where that comes first): the image's byte,
//    0xFF where the image has none; except bytes 0-7 of dsPIC and SH-2 units,
//    which stay the jump into their bootloader, and the SH-2 note and HW table
//    at 0xF54..0xFFF;
//  - on dsPIC and SH-2 units the image's bytes 0-7, kept in the first two
//    words of the HW table;
//  - the run mark 0xA5 and the version mark of the file's name in the table;
//  - the note, where the unit keeps one.
// A job that reports success while any of that differs is a silent corruption.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/instant_rig.h"
#include "image/hex_file.h"
#include "core/device_head.h"
#include "unit_faults.h"
#include "unit_preset.h"

struct TSoakJob {
  std::string preset;
  double rate = 0;  // per byte, each of drop, corrupt and duplicate, both directions, from the post
  uint64_t seed = 1;
  int64_t pullAfterPages = -1;  // a pulled cable after this many page writes
  int64_t pullAfterMs = -1;     // ... or this long after the post (unit's clock)
  int limitMs = 120000;         // wall time for connecting and for the job
  TLinkTiming timing;
  int lineRate = 0;  // the channel's chosen rate (0: 115200 as the units' own)
  bool skipVerify = false;  // the operator's --no-verify: nothing is read back, pages are read once
  bool download = false;    // a download of the unit's firmware instead of an upload
  // Last changes to the unit's configuration (a unit that misbehaves).
  std::function<void(TUnitConfig&)> shape;
  // Last changes to the firmware image (indexed by address), given the start
  // and end of the application area and the page size.
  std::function<void(std::vector<uint8_t>&, uint32_t, uint32_t, int)> shapeImage;
};

struct TSoakOutcome {
  enum TKind { kSucceeded, kSilentCorruption, kFailed, kTimedOut };
  TKind kind = kFailed;
  std::string message;  // the channel's resultMessage, or why there is none
  std::string detail;   // the channel's resultDetail
  std::string differs;  // the first thing found different from what the upload sets
  // Failed, yet the run mark is set while the program in flash differs: the
  // unit would start a half-written program.
  bool runnableAndWrong = false;
  int pagesWritten = 0;
  uint64_t unitMsAtPost = 0;  // the unit's clock when the job was posted
  uint64_t unitMs = 0;        // how long the job took on it
  int imagePages = 0;   // pages of the image holding data
};

class CUploadSoak {
 public:
  static constexpr uint8_t kVersionMark[4] = {'C', 4, 11, 23};  // 231104C

  explicit CUploadSoak(const std::filesystem::path& dir)
      : file_(dir / "231104C_soak.hex"), downloaded_(dir / "soak_download.hex") {}

  TSoakOutcome Run(const TSoakJob& job) {
    TSoakOutcome out;
    const TUnitPreset* preset = FindUnitPreset(job.preset);
    if (!preset) {
      out.message = "(no such preset)";
      return out;
    }
    TUnitConfig config;
    config.preset = *preset;
    config.faults.seed = job.seed * 2654435761u + 17;
    // Bytes and flash programming take their time on the unit's clock (no
    // wall time), so a cable pulled after some milliseconds falls anywhere in
    // the job.
    config.pacing = true;
    config.pageTimes = true;
    if (job.shape) job.shape(config);

    const TUnitLayout layout = BuildUnitImage(config.preset, false).layout;
    const TArea area = AreaOf(config.preset.id.family, layout);
    CFaultRng rng(job.seed);
    std::vector<uint8_t> image = MakeImage(area, config.preset.pageSize, rng, out.imagePages);
    if (job.shapeImage) job.shapeImage(image, area.start, area.end, config.preset.pageSize);
    uint8_t note[128];
    for (uint8_t& b : note) b = static_cast<uint8_t>(' ' + rng.Next() % 90);
    {
      THexFile hex(layout.imageLimit);
      std::copy(image.begin(), image.end(), hex.data.get());
      if (hex.StoreHex(file_) != 0) {
        out.message = std::string("(HEX not stored: ") + hex.errorText + ")";
        return out;
      }
    }

    CInstantRig rig(config, [&](CUnitEngine& e) { FillOther(e.Image(), area, rng); }, job.timing,
                    CInstantRig::kDefaultCom, job.lineRate, true);
    rig.chan->SetNoteToWrite(note);
    rig.chan->SetSkipVerify(job.skipVerify);
    // The line turns bad when the job is posted: the connection before it
    // draws nothing from the fault generator. The worker's passes run on
    // this thread, so a seed replays a job exactly.
    const TJobRun run = rig.RunJob(
        [&](CZEKchan& c) {
          out.unitMsAtPost = rig.unit->NowUs() / 1000;
          rig.unit->With([&](CUnitEngine& e) {
            TFaultPlan& f = e.Faults();
            f.dropRate = f.corruptRate = f.duplicateRate = job.rate;
            if (job.pullAfterPages >= 0) f.silentAfterPages = e.Stats().pagesWritten + job.pullAfterPages;
            if (job.pullAfterMs >= 0) f.silentAfterMs = static_cast<int64_t>(out.unitMsAtPost) + job.pullAfterMs;
          });
          return job.download ? c.PostDownload(downloaded_) : c.PostUpload(file_, nullptr);
        },
        job.limitMs);
    out.unitMs = rig.unit->NowUs() / 1000 - out.unitMsAtPost;
    if (rig.gaveUpConnecting) {
      out.message = "(no connection within a minute of the unit's clock)";
    } else if (run.timedOut) {
      out.kind = TSoakOutcome::kTimedOut;
      out.message = rig.chan->Connected() ? "(job still pending)" : "(not connected in time)";
    } else if (run.posted != TPostResult::kDone) {
      out.message = "(post refused)";
    } else {
      out.kind = run.result == TJobResult::kDone ? TSoakOutcome::kSucceeded : TSoakOutcome::kFailed;
      out.message = rig.chan->ResultMessage();
      out.detail = rig.chan->ResultDetail();
      if (out.kind == TSoakOutcome::kFailed && out.message.empty())
        out.message = "(jobResult " + std::to_string(static_cast<int>(run.result)) + ", no text)";
    }
    rig.StopChannel();
    if (job.download) {
      if (out.kind == TSoakOutcome::kSucceeded) {
        rig.unit->With([&](CUnitEngine& e) { out.differs = DownloadDifferences(e.Image(), area, downloaded_); });
        if (!out.differs.empty()) out.kind = TSoakOutcome::kSilentCorruption;
      }
      std::error_code ignored;
      std::filesystem::remove(downloaded_, ignored);
      return out;
    }
    rig.unit->With([&](CUnitEngine& e) {
      out.pagesWritten = e.Stats().pagesWritten;
      out.differs = Differences(e.Image(), area, image, note);
    });
    if (out.kind == TSoakOutcome::kSucceeded && !out.differs.empty()) out.kind = TSoakOutcome::kSilentCorruption;
    const bool programWrong = out.differs.rfind("flash", 0) == 0 || out.differs.rfind("the application", 0) == 0;
    if (out.kind != TSoakOutcome::kSucceeded && out.kind != TSoakOutcome::kSilentCorruption && programWrong) {
      out.runnableAndWrong =
          rig.unit->With([](CUnitEngine& e) { return e.Image().TableByte(HWT_RUN_MARK) == RUN_MARK_STABLE; }) &&
          out.pagesWritten > 0;
    }
    return out;
  }

 private:
  struct TArea {
    int family;
    uint32_t start, end;  // the application area
    uint32_t imageLimit;
    uint32_t keptLow;     // bytes below this stay the unit's (dsPIC, SH-2: 8)
    uint32_t reservedFrom, reservedTo;  // SH-2 note and table inside the area
    uint32_t tableAddress;
    bool tableInWords;
    int32_t noteAddress;
  };

  static TArea AreaOf(int family, const TUnitLayout& l) {
    TArea a{};
    a.family = family;
    a.start = l.programStart;
    a.imageLimit = l.imageLimit;
    a.end = l.bootStart > l.programStart && l.bootStart < l.imageLimit ? l.bootStart : l.imageLimit;
    a.keptLow = family == UNIT_DSPIC || family == UNIT_SH2 ? 8 : 0;
    a.reservedFrom = a.reservedTo = 0;
    if (family == UNIT_SH2) {
      a.reservedFrom = 0xF54;
      a.reservedTo = 0x1000;
    }
    a.tableAddress = l.tableAddress;
    a.tableInWords = l.tableInWords;
    a.noteAddress = l.noteAddress;
    return a;
  }

  static bool Reserved(const TArea& a, uint32_t address) {
    return address < a.keptLow || (address >= a.reservedFrom && address < a.reservedTo);
  }

  // Random data from the start of the area over 70..98 % of it, with one to
  // three erased pages inside; the rest of the area erased.
  static std::vector<uint8_t> MakeImage(const TArea& a, int pageSize, CFaultRng& rng, int& dataPages) {
    std::vector<uint8_t> image(a.imageLimit, 0xFF);
    const uint32_t span = a.end - a.start;
    const uint32_t length = static_cast<uint32_t>(span * (0.70 + 0.28 * static_cast<double>(rng.Next() % 1000) / 1000));
    for (uint32_t i = a.start; i < a.start + length; ++i)
      if (!Reserved(a, i)) image[i] = rng.Byte();
    const int gaps = 1 + static_cast<int>(rng.Next() % 3);
    const uint32_t pages = length / static_cast<uint32_t>(pageSize);
    for (int g = 0; g < gaps && pages > 2; ++g) {
      const uint32_t page = 1 + static_cast<uint32_t>(rng.Next() % (pages - 1));
      std::memset(image.data() + a.start + page * static_cast<uint32_t>(pageSize), 0xFF, static_cast<size_t>(pageSize));
    }
    dataPages = 0;
    for (uint32_t p = a.start; p < a.imageLimit; p += static_cast<uint32_t>(pageSize)) {
      const uint32_t e = std::min(a.imageLimit, p + static_cast<uint32_t>(pageSize));
      for (uint32_t i = p; i < e; ++i)
        if (image[i] != 0xFF) {
          ++dataPages;
          break;
        }
    }
    return image;
  }

  // The unit's application area starts with other content, so that a page
  // the upload neither writes nor erases shows.
  static void FillOther(TUnitImage& unit, const TArea& a, CFaultRng& rng) {
    for (uint32_t i = a.start; i < a.end; ++i)
      if (!Reserved(a, i)) unit.flash[i] = static_cast<uint8_t>(rng.Byte() & 0xFE);
  }

  static std::string Differences(const TUnitImage& unit, const TArea& a, const std::vector<uint8_t>& image,
                                 const uint8_t note[128]) {
    char text[160];
    for (uint32_t i = a.start; i < a.end; ++i) {
      if (Reserved(a, i) || unit.flash[i] == image[i]) continue;
      uint32_t last = i, count = 0;
      for (uint32_t j = i; j < a.end; ++j)
        if (!Reserved(a, j) && unit.flash[j] != image[j]) {
          last = j;
          ++count;
        }
      std::snprintf(text, sizeof text, "flash 0x%X..0x%X (%u bytes differ)", i, last, count);
      return text;
    }
    if (a.tableInWords && std::memcmp(unit.flash.data() + a.tableAddress, image.data(), 8) != 0)
      return "the application's first 8 bytes in the HW table";
    uint8_t table[kTableSize];
    unit.ReadTable(table);
    if (table[HWT_RUN_MARK] != RUN_MARK_STABLE) return "run mark";
    if (std::memcmp(table + 30, kVersionMark, 4) != 0) return "version mark";
    if (a.noteAddress >= 0 && std::memcmp(unit.flash.data() + a.noteAddress, note, 128) != 0) return "note";
    return "";
  }

  // What a download stores against the unit's flash: every byte of the
  // application area but those the unit keeps for itself (dsPIC and SH-2
  // bytes 0-7, stored as the application's own, and the SH-2 table area,
  // stored erased).
  static std::string DownloadDifferences(const TUnitImage& unit, const TArea& a, const std::filesystem::path& file) {
    THexFile stored(a.imageLimit);
    if (stored.LoadHex(file) != 0) return std::string("the stored file does not load: ") + stored.errorText;
    char text[160];
    for (uint32_t i = a.start; i < a.end; ++i) {
      if (i < a.keptLow || (a.family == UNIT_SH2 && i >= 0xFBC && i < 0x1000)) continue;
      if (stored.data[i] == unit.flash[i]) continue;
      std::snprintf(text, sizeof text, "stored file at 0x%X: 0x%02X, the unit holds 0x%02X", i, stored.data[i],
                    unit.flash[i]);
      return text;
    }
    return "";
  }

  std::filesystem::path file_;
  std::filesystem::path downloaded_;
};
