// convert: reads an Intel HEX or S-record file into a memory image and writes
// the image out as Intel HEX, exactly as an upload would see it and a download
// would write it.

#include <cstdio>
#include <cstdint>

#include "archive/core_context.h"
#include "cli/cli_args.h"
#include "cli/cli_exit.h"
#include "image/hex_file.h"

namespace {
constexpr long long kDefaultSize = 0x100000;
// A unit reports its memory in 16 bits of 256-byte blocks: no unit holds more.
constexpr long long kLargestUnit = 0x1000000;

bool ParseBounded(const TCliArgs& args, const char* name, long long low, long long high, long long& value) {
  const auto text = args.Value(name);
  if (!text) return true;
  const auto number = ParseNumber(*text);
  if (!number || *number < low || *number > high) {
    std::fprintf(stderr, "convert: --%s must be a number from %lld to %lld\n", name, low, high);
    return false;
  }
  value = *number;
  return true;
}
}  // namespace

TExitCode RunConvert(CCoreContext& /*core*/, int argc, char** argv) {
  const TCliArgs args = ParseCliArgs(argc, argv, {"size", "start"}, {});
  if (!args.error.empty()) {
    std::fprintf(stderr, "convert: %s\n", args.error.c_str());
    return TExitCode::Usage;
  }
  if (args.positional.size() != 2) {
    std::fprintf(stderr, "usage: rizavazi-cli convert [--size N] [--start A] IN OUT\n");
    return TExitCode::Usage;
  }
  long long size = kDefaultSize;
  long long start = 0;
  if (!ParseBounded(args, "size", 1, kLargestUnit, size)) return TExitCode::Usage;
  if (!ParseBounded(args, "start", 0, 0x7FFFFFFFLL, start)) return TExitCode::Usage;

  THexFile image(static_cast<std::uint32_t>(size));
  image.programStart = static_cast<std::int32_t>(start);
  if (image.LoadHex(args.positional[0]) != 0 || image.StoreHex(args.positional[1]) != 0) {
    std::fprintf(stderr, "%s\n", image.errorText);
    return TExitCode::Failed;
  }
  if (image.bytesOutside != 0)
    std::fprintf(stderr,
                 "convert: warning: %llu data bytes at 0x%llX..0x%llX lie outside the image (0x%llX..0x%llX) and "
                 "were left out\n",
                 static_cast<unsigned long long>(image.bytesOutside), static_cast<unsigned long long>(image.outsideLow),
                 static_cast<unsigned long long>(image.outsideHigh), start, size - 1);
  return TExitCode::Done;
}
