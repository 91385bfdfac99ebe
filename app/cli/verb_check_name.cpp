// rizavazi-cli check-name: the name checks of an upload, without a unit.

#include <cstdio>
#include <filesystem>
#include <string>

#include "archive/core_context.h"
#include "cli/cli_args.h"
#include "cli/cli_session.h"
#include "device/firmware_name.h"
#include "device/head_texts.h"
#include "device/hw_catalogue.h"
#include "device/hw_table.h"
#include "device/unit_texts.h"
#include "device/version_mark.h"

namespace {

// A customer as the operator names it: a digit or letter of a file name, or the code itself.
bool ParseCustomer(const std::string& text, uint8_t* customer) {
  // A single character is first looked up with CustomerOfName with '_' put before it, e.g. "7" as
  // "_7"; a result below 0 means no match, and the text is then tried as a number.
  if (text.size() == 1) {
    const int code = CustomerOfName(("_" + text).c_str());
    if (code >= 0) {
      *customer = static_cast<uint8_t>(code);
      return true;
    }
  }
  // The number must lie in 0..255: "65" gives 65, while "300" and "-1" are refused.
  const auto number = ParseNumber(text);
  if (!number || *number < 0 || *number > 255) return false;
  *customer = static_cast<uint8_t>(*number);
  return true;
}

bool ParseMark(const std::string& text, TVersionMark* mark) {
  // "none" is the only way to give no mark: any other text MarkOfText can't read yields kNoMark
  // and is refused.
  if (text == "none") {
    *mark = kNoMark;
    return true;
  }
  *mark = MarkOfText(text.c_str(), kNoMark);
  return !IsNoMark(*mark);
}

// Joins the names of the set bits in table order, e.g. NAME_WRONG_CUSTOMER and NAME_OLDER give
// "wrong customer, older"; bits outside the table add nothing.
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

// Prints both usage forms after the problem, so the operator sees the way without a unit and the
// --port way.
TExitCode Usage(const char* problem) {
  std::fprintf(stderr,
               "rizavazi-cli check-name: %s\nusage: rizavazi-cli check-name FILE --key K [--customer C] [--mark yymmddx]\n"
               "       rizavazi-cli check-name FILE --port P [--timeout S] [--log]\n",
               problem);
  return TExitCode::Usage;
}

void PrintFindings(const std::string& path, const TDeviceHead& head, uint16_t key, const char* customerText,
                   const TVersionMark& unitMark, int flags) {
  // The file's own mark; its letter, with the top bit masked off, being MARK_FILE_DATE_LETTER is
  // what adds the note that it came from the file's date.
  const TVersionMark fileMark = MarkOfFile(path.c_str(), nullptr);
  std::printf("file:      %s\n", path.c_str());
  std::printf("hardware:  0x%04x - %s (file names: %s)\n", key, head.hwName, head.hwNameList);
  std::printf("customer:  %s\n", customerText);
  std::printf("unit mark: %s\n", FormatMark(unitMark).c_str());
  std::printf("file mark: %s%s\n", FormatMark(fileMark).c_str(),
              (fileMark[MARK_LETTER] & 0x7F) == MARK_FILE_DATE_LETTER ? " (from the file's date)" : "");
  std::printf("flags:     %i (%s)\n", flags, FlagWords(flags).c_str());
}

// The checks against the unit on a port, with what its head read reports.
// Findings are what the checks of an upload would ask about or refuse.
TExitCode Verdict(int flags) { return flags == 0 ? TExitCode::Done : TExitCode::Refused; }

// Connects with quiet steps and feeds the head's own hardware key, customer and mark into the same
// IdentifyHardware check as the form without a unit. A failed connect returns its exit code at
// once; otherwise the session is closed before the verdict.
TExitCode CheckOnUnit(CCoreContext& core, const TCliArgs& args, const std::string& path) {
  TSessionOptions options;
  UseContext(options, core);
  std::string error;
  if (!ReadSessionOptions(args, options, error)) return Usage(error.c_str());
  CCliSession session(options, "check-name");
  session.QuietSteps();
  if (const TExitCode r = session.Connect(); r != TExitCode::Done) return r;
  TDeviceHead head = session.Chan().HeadSnapshot();
  const TVersionMark unitMark = UnitVersionMark(head);
  const int flags = IdentifyHardware(head, head.hwKey, head.customer, &unitMark, path.c_str());
  char customer[32];
  std::snprintf(customer, sizeof customer, "0x%02x - '%c'", head.customer, CustomerChar(head.customer));
  PrintFindings(path, head, head.hwKey, customer, unitMark, flags);
  session.Close();
  return Verdict(flags);
}

}  // namespace

TExitCode RunCheckName(CCoreContext& core, int argc, char** argv) {
  // speed, timeout and log are accepted only for the --port form; the loop below refuses them
  // without it.
  const TCliArgs args = ParseCliArgs(argc, argv, {"key", "customer", "mark", "port", "timeout", "speed"}, {"log"});
  if (!args.error.empty()) return Usage(args.error.c_str());
  if (args.positional.size() != 1) return Usage("give exactly one FILE");
  std::error_code error;
  // Made absolute so the printed path and the name checks see the full path; on failure the error
  // code is set and the result is empty.
  const std::string path = std::filesystem::absolute(args.positional[0], error).string();
  if (args.Has("port")) {
    if (args.Has("key") || args.Has("customer") || args.Has("mark"))
      return Usage("--port takes key, customer and mark from the unit");
    return CheckOnUnit(core, args, path);
  }
  // Without a unit they would be taken and do nothing.
  for (const char* unitOption : {"speed", "timeout", "log"})
    if (args.Has(unitOption)) return Usage(("--" + std::string(unitOption) + " goes with --port").c_str());
  if (!args.Has("key")) return Usage("--key is needed (the hardware key of the unit)");
  // Bounded to 16 bits before the cast: 65536 and negative numbers are refused.
  const auto key = ParseNumber(*args.Value("key"));
  if (!key || *key < 0 || *key > 0xFFFF) return Usage("--key takes a number 0..0xFFFF");

  // Without a customer the check takes the file's own, so only a given customer can mismatch.
  const int fileCustomer = CustomerOfName(LastPathComponent(path.c_str()));
  // A name with no customer (result below 0) starts the code at 0; a given --customer overwrites
  // it.
  uint8_t customer = fileCustomer >= 0 ? static_cast<uint8_t>(fileCustomer) : 0;
  const bool customerGiven = args.Has("customer");
  if (customerGiven && !ParseCustomer(*args.Value("customer"), &customer))
    return Usage("--customer takes a digit, a letter or a code 0..255");
  // Without --mark the unit counts as having no mark.
  TVersionMark unitMark = kNoMark;
  if (args.Has("mark") && !ParseMark(*args.Value("mark"), &unitMark))
    return Usage("--mark takes yymmddx (for example 240315A) or none");

  // Passed in default-constructed; PrintFindings then prints its hwName and hwNameList.
  TDeviceHead head;
  const int flags = IdentifyHardware(head, static_cast<uint16_t>(*key), customer, &unitMark, path.c_str());
  char customerText[48];
  if (customerGiven)
    std::snprintf(customerText, sizeof customerText, "0x%02x - '%c'", customer, CustomerChar(customer));
  else
    std::snprintf(customerText, sizeof customerText, "not given (not checked)");
  PrintFindings(path, head, static_cast<uint16_t>(*key), customerText, unitMark, flags);
  // Done only when no flag is set, Refused otherwise, the same as the --port form.
  return Verdict(flags);
}
