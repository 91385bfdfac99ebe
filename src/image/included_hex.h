#pragma once
// In the special start modes (GetStartMode() != START_NORMAL) the firmware
// does not come from a disk file: LoadHex and ParseHex read the included HEX
// entry of the program's own appended archive, whatever path or file they are
// given. The image layer cannot reach the archive, so the archive layer plugs
// a reader in at start-up:
//
//   SetIncludedHexReader([](std::vector<std::uint8_t>& text) {
//     ... fresh uncompressed copy of the entry named by includedHexName ...
//     return ok ? 0 : 1;
//   });
//
// The reader is called once per ParseHex, on whichever thread reads (the
// channel's worker during an upload), so it must only read shared state. It
// returns 0 and fills `text` with the entry's bytes, or anything else when the
// entry cannot be had; ParseHex then returns -1 ("LoadHex: Not enought
// memory !"), as it does when no reader is plugged in. The text is split by
// CHexMemorySource's rules: LF ends a line, CR ends a line's text, the first
// NUL ends the text.
//
// Install before any worker thread runs; it is not guarded by a lock.

#include <cstdint>
#include <functional>
#include <vector>

using TIncludedHexReader = std::function<int(std::vector<std::uint8_t>& text)>;

void SetIncludedHexReader(TIncludedHexReader reader);  // an empty function removes it
int ReadIncludedHex(std::vector<std::uint8_t>& text);  // 0 done, else no text
