#include "image/firmware_source.h"

#include <cstdio>
#include <cstring>

#include "image/hex_file.h"
#include "image/hex_text_source.h"

TFirmwareSource TFirmwareSource::Included(const std::string& name, std::optional<std::vector<std::uint8_t>> text) {
  TFirmwareSource source;
  source.kind = TKind::INCLUDED_ENTRY;
  source.path = name;
  if (text) source.text = std::make_shared<const std::vector<std::uint8_t>>(std::move(*text));
  return source;
}

int LoadFirmware(THexFile& image, const TFirmwareSource& source) {
  if (source.OnDisk())
    return source.text ? image.LoadHexBytes(*source.text, source.path.filename().string()) : image.LoadHex(source.path);
  if (!source.text) {
    // The archive could not give the entry: its stored bytes do not unpack to
    // what its record says. The reader's text for this stays; the operator
    // learns that it is damage, not memory.
    image.FinishLoad(-1);
    const std::size_t used = std::strlen(image.errorText);
    std::snprintf(image.errorText + used, sizeof image.errorText - used,
                  "\nthe included entry %s is damaged: its stored bytes do not unpack", source.path.c_str());
    return 1;
  }
  CHexMemorySource text(source.text->data(), source.text->size());
  return image.FinishLoad(image.ParseHexText(text));
}
