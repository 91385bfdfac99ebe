// Numbers as the operator types them into the address and range fields.

#include <gtest/gtest.h>

#include "ui/number_text.h"

namespace {

TEST(ParseNumber, DigitsOfTheCurrentBaseCountAndEverythingElseIsSkipped) {
  struct Case {
    const char* text;
    int32_t value;
  };
  const Case cases[] = {
      {"0x3FFF", 16383},
      {"0x3fff", 16383},
      {"0x00", 0},
      {"255", 255},
      {"511", 511},
      {"0x1FF", 511},
      {"0b1010", 10},   // the leading 0 is decimal, then "b" switches to binary
      {"12b101", 101},  // 12, then the binary digits continue the value: 25, 50, 101
      {"-12", 12},      // a minus sign is no digit
      {" 1 2 ", 12},
      {"0X1F", 1},      // a capital X does not switch: the F is no decimal digit
      {"0x1b", 27},     // in base 16 "b" is a digit
      {"0b12", 1},      // 2 is no binary digit
      {"", 0},
      {"zz", 0},
      {"0xFFFFFFFF", -1},  // the 32-bit value
  };
  for (const Case& c : cases) EXPECT_EQ(ParseNumber(c.text), c.value) << '"' << c.text << '"';
  // Only the first 99 characters are read.
  EXPECT_EQ(ParseNumber(std::string(98, ' ') + "75"), 7);
}

}  // namespace
