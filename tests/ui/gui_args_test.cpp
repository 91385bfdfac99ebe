// The window's command line: its own options are taken out, the program's
// switches stay as the window's first parameters.

#include <gtest/gtest.h>

#include "gui/gui_args.h"
#include "gui/gui_platform.h"

#include <map>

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

// In a Wayland session the window asks for Qt's Wayland platform (X11
// emulation only as a fallback), also where Qt would pick X11 by itself; a
// platform chosen by the caller stays.
TEST(GuiPlatform, AWaylandSessionRunsNatively) {
  const struct {
    std::map<std::string, std::string> environment;
    const char* platform;
  } cases[] = {
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
       "wayland;xcb"},
      {{{"XDG_SESSION_TYPE", "wayland"}}, "wayland;xcb"},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, "wayland;xcb"},
      {{{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, ""},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"QT_QPA_PLATFORM", "xcb"}}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    const std::string platform = NativePlatform([&](const char* name) {
      const auto it = c.environment.find(name);
      return it == c.environment.end() ? std::string() : it->second;
    });
    EXPECT_EQ(platform, c.platform) << ::testing::PrintToString(c.environment);
  }
  EXPECT_TRUE(QuietStartNotice("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-root'"));
  EXPECT_TRUE(QuietStartNotice("This plugin does not support propagateSizeHints()"));
  EXPECT_FALSE(QuietStartNotice("QStandardPaths: wrong permissions on runtime directory /run/user/0"));
  EXPECT_FALSE(QuietStartNotice("qt.qpa.wayland: Wayland does not support QWindow::requestActivate()"));
}

}  // namespace
