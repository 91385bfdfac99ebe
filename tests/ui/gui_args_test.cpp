// The window's command line: its own options are taken out, the program's
// switches stay as the window's first parameters.

#include <gtest/gtest.h>

#include "gui/gui_args.h"

namespace {

TEST(GuiArgs, OptionsAreTakenOutAndSwitchesPassOn) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> parameters;
    int port;
    bool log;
    bool help;
    bool error;
  };
  const Case cases[] = {
      {{"/EXEDIR", "/srv/fw"}, {"/EXEDIR", "/srv/fw"}, 0, false, false, false},
      {{"--port", "COM7", "/UPLOADER_CREATE", "a.hex"}, {"/UPLOADER_CREATE", "a.hex"}, 7, false, false, false},
      {{"--log", "--port", "200"}, {}, 200, true, false, false},
      {{"--help"}, {}, 0, false, true, false},
      {{"--port"}, {}, 0, false, false, true},
      {{"--port", "/dev/ttyS0"}, {}, 0, false, false, true},
      {{"--port", "COM256"}, {}, 0, false, false, true},
  };
  for (const Case& c : cases) {
    const TGuiArgs args = ParseGuiArgs(c.arguments);
    const std::string what = c.arguments.empty() ? "" : c.arguments[0];
    EXPECT_EQ(args.parameters, c.parameters) << what;
    EXPECT_EQ(args.port, c.port) << what;
    EXPECT_EQ(args.log, c.log) << what;
    EXPECT_EQ(args.help, c.help) << what;
    EXPECT_EQ(!args.error.empty(), c.error) << what;
  }
}

}  // namespace
