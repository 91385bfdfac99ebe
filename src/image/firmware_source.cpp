#include "image/firmware_source.h"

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
  if (source.OnDisk()) return image.LoadHex(source.path);
  if (!source.text) return image.FinishLoad(-1);
  CHexMemorySource text(source.text->data(), source.text->size());
  return image.FinishLoad(image.ParseHexText(text));
}
