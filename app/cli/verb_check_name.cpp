// rizavazi-cli check-name: the name checks of an upload, without a unit.

#include <cstdio>
#include <filesystem>
#include <string>

#include "cli/cli_args.h"
#include "device/firmware_name.h"
#include "device/head_texts.h"
#include "device/hw_catalogue.h"
#include "device/unit_texts.h"
#include "device/version_mark.h"

namespace {

// A customer as the operator names it: a digit or letter of a file name, or the code itself.
bool ParseCustomer(const std::string& text, uint8_t* customer) {
  if (text.size() == 1) {
    const int code = CustomerOfName(("_" + text).c_str());
    if (code >= 0) {
      *customer = static_cast<uint8_t>(code);
      return true;
    }
  }
  const auto number = ParseNumber(text);
  if (!number || *number < 0 || *number > 255) return false;
  *customer = static_cast<uint8_t>(*number);
  return true;
}

bool ParseMark(const std::string& text, TVersionMark* mark) {
  if (text == "none") {
    *mark = kNoMark;
    return true;
  }
  *mark = MarkOfText(text.c_str(), kNoMark);
  return !IsNoMark(*mark);
}

std::string FlagWords(int flags) {
  if (flags == 0) return "suits the unit";
  std::string words;
  const struct {
    int bit;
    const char* word;
  } kWords[] = {{NAME_BOOTLOADER, "bootloader"},
                {NAME_WRONG_HARDWARE, "wrong hardware"},
                {NAME_WRONG_CUSTOMER, "wrong customer"},
                {NAME_OLDER, "older"}};
  for (const auto& w : kWords) {
    if (!(flags & w.bit)) continue;
    if (!words.empty()) words += ", ";
    words += w.word;
  }
  return words;
}

int Usage(const char* problem) {
  std::fprintf(stderr, "rizavazi-cli check-name: %s\nusage: rizavazi-cli check-name FILE --key K [--customer C] [--mark yymmddx]\n",
               problem);
  return 2;
}

}  // namespace

int RunCheckName(int argc, char** argv) {
  const TCliArgs args = ParseCliArgs(argc, argv, {"key", "customer", "mark"}, {});
  if (!args.error.empty()) return Usage(args.error.c_str());
  if (args.positional.size() != 1) return Usage("give exactly one FILE");
  if (!args.Has("key")) return Usage("--key is needed (the hardware key of the unit)");
  const auto key = ParseNumber(*args.Value("key"));
  if (!key || *key < 0 || *key > 0xFFFF) return Usage("--key takes a number 0..0xFFFF");

  // Without a customer the check takes the file's own, so only a given customer can mismatch.
  std::error_code error;
  const std::string path = std::filesystem::absolute(args.positional[0], error).string();
  const int fileCustomer = CustomerOfName(LastPathComponent(path.c_str()));
  uint8_t customer = fileCustomer >= 0 ? static_cast<uint8_t>(fileCustomer) : 0;
  const bool customerGiven = args.Has("customer");
  if (customerGiven && !ParseCustomer(*args.Value("customer"), &customer))
    return Usage("--customer takes a digit, a letter or a code 0..255");
  TVersionMark unitMark = kNoMark;
  if (args.Has("mark") && !ParseMark(*args.Value("mark"), &unitMark))
    return Usage("--mark takes yymmddx (for example 240315A) or none");

  TDeviceHead head;
  const int flags = IdentifyHardware(head, static_cast<uint16_t>(*key), customer, &unitMark, path.c_str());
  const TVersionMark fileMark = MarkOfFile(path.c_str(), nullptr);

  std::printf("file:      %s\n", path.c_str());
  std::printf("hardware:  0x%04x - %s (file names: %s)\n", static_cast<unsigned>(*key), head.hwName, head.hwNameList);
  if (customerGiven)
    std::printf("customer:  0x%02x - '%c'\n", customer, CustomerChar(customer));
  else
    std::printf("customer:  not given (not checked)\n");
  std::printf("unit mark: %s\n", FormatMark(unitMark).c_str());
  std::printf("file mark: %s%s\n", FormatMark(fileMark).c_str(),
              (fileMark[MARK_LETTER] & 0x7F) == MARK_FILE_DATE_LETTER ? " (from the file's date)" : "");
  std::printf("flags:     %i (%s)\n", flags, FlagWords(flags).c_str());
  return flags == 0 ? 0 : 1;
}
