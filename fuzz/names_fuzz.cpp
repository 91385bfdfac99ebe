// The naming rules on any text: hardware and customer matching, bootloader
// names, version marks, and the station file's lines. Nothing here reads the
// file system (marks never fall back on a file's date).

#include <cstddef>
#include <cstdint>
#include <string>

#include "device/firmware_name.h"
#include "device/hw_catalogue.h"
#include "device/station_file.h"
#include "device/version_mark.h"
#include "core/device_head.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint16_t key = static_cast<uint16_t>(data[0] | data[1] << 8);
  const uint8_t customer = data[2];
  const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
  // The text as a name, and split at its first ';'-free '|' into a name and a list.
  const size_t bar = text.find('|');
  const std::string name = text.substr(0, bar);
  const std::string list = bar == std::string::npos ? "" : text.substr(bar + 1);

  CustomerOfName(name.c_str());
  MatchHexName(name.c_str(), list.c_str(), customer);
  MatchHexNameWithPath(LastPathComponent(name.c_str()), name.c_str(), list.c_str(), customer);
  NamesBootloader(name.c_str());

  const TVersionMark fromText = MarkOfText(name.c_str(), kNoMark);
  const TVersionMark fromFile = MarkOfFile(name.c_str(), list.c_str(), TDateFallback::NONE);
  CompareMarks(fromText, fromFile);

  TDeviceHead head;
  IdentifyHardware(head, key, customer, &fromText, name.c_str(), TDateFallback::NONE);
  HardwareNamesOf(key);

  StationNumberOfText(text.data(), text.size());
  return 0;
}
