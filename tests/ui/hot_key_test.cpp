// F11 from anywhere on the desktop: the window runs on a virtual X server,
// another program's window has the focus, and a key press sent to the server
// starts an upload in the window.

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>

#ifdef RIZAVAZI_HAVE_XCB
#include <xcb/xcb.h>
#endif

#include "link/port_opener.h"
#include "tests/support/child_process.h"
#include "link/virtual_line.h"
#include "tests/support/wait_for.h"
#include "ui/channel_access.h"
#include "ui/hot_key.h"
#include "window_fixture.h"
#include "tests/support/run_command.h"

namespace {

// Runs a shell command and strips trailing newlines, so a window id read from xdotool can be
// compared and put into the next command.
std::string Output(const std::string& command) {
  std::string out = RunShell(command).out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Runs the window on its own Xvfb server so a key sent with xdotool goes through X to a grabbed
// global key.
class HotKey : public WindowTest {
 protected:
  static constexpr int kCom = 243;

  void SetUp() override {
    // Skips, rather than fails, when one of the tools is missing from PATH.
    for (const char* tool : {"Xvfb", "xdotool", "display"})
      if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs xvfb, xdotool and "
                                      << "imagemagick): the desktop-wide F11 is not tested here";
    // Looks for a display number from 150 to 249 that has neither an X socket nor a lock file in
    // /tmp; the first free one is used.
    for (int n = 150; n < 250 && display_.empty(); ++n)
      if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        display_ = ":" + std::to_string(n);
    ASSERT_FALSE(display_.empty());
    // Xvfb is ready only when its socket appears, so the test waits for that file before any
    // client connects.
    xvfb_ = Spawn({"Xvfb", display_, "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    ASSERT_TRUE(WaitFor([&] { return fs::exists("/tmp/.X11-unix/X" + display_.substr(1)); }, 10000));
    // DISPLAY and the xcb platform are set before WindowTest::SetUp, so the Qt side of the window
    // connects to this Xvfb.
    setenv("DISPLAY", display_.c_str(), 1);
    qputenv("QT_QPA_PLATFORM", "xcb");
    WindowTest::SetUp();
  }
  void TearDown() override {
    // The window goes first, while the X server still runs, then the port, the other program and
    // Xvfb.
    form.reset();
    ports->UnregisterPort(kCom);
    End(other_);
    End(xvfb_);
    // An empty home means the base SetUp never ran (the test skipped or failed before calling it),
    // so there is nothing of it to tear down.
    if (!home.empty()) WindowTest::TearDown();
  }

  std::string display_;
  pid_t xvfb_ = -1;
  pid_t other_ = -1;
};

TEST_F(HotKey, F11StartsAnUploadWhileAnotherProgramHasTheFocus) {
  auto line = std::make_shared<CVirtualLine>();
  ports->RegisterVirtualLine(kCom, line);
  presentPorts = {kCom};
  const fs::path firmware = home / "261212a_holmet2_v81.hex";
  WriteFile(firmware, ":00000001FF\n");
  TFormEnvironment e = Environment();
  // Asks the window to grab the desktop-wide hot key and to start on the virtual line's port.
  e.grabHotKey = true;
  e.initialPort = kCom;
  Open(e);
  Control<QLineEdit>("EditFile")->setText(QString::fromStdString(firmware.string()));
  form->show();
  QCoreApplication::processEvents();
  EXPECT_EQ(Control<QPushButton>("ButtonUpload")->toolTip().toStdString(),
            "F11 starts an upload from anywhere on the desktop");
  EXPECT_EQ(Text("LabelInfo"), "F11 works anywhere on the desktop");

  // Another X client's window, found by its title, takes the focus, and the test checks that it
  // really has it before the key is sent.
  other_ = Spawn({"display", "-title", "another program", "-size", "160x90", "xc:white"});
  const std::string id = Output("DISPLAY=" + display_ + " xdotool search --sync --name 'another program' | head -1");
  ASSERT_FALSE(id.empty());
  Output("DISPLAY=" + display_ + " xdotool windowfocus --sync " + id);
  ASSERT_EQ(Output("DISPLAY=" + display_ + " xdotool getwindowfocus"), id) << "the other program has the focus";
  ASSERT_EQ(form->UploadRequest(), TRequest::kNone);

  Output("DISPLAY=" + display_ + " xdotool key F11");
  // Qt events are processed while waiting, otherwise the key press that X delivers would never
  // reach the window's handler.
  const bool started = WaitFor([&] {
    QCoreApplication::processEvents();
    return form->UploadRequest() == TRequest::kWaiting;
  }, 5000);
  EXPECT_TRUE(started) << "F11 reached the window";
  EXPECT_EQ(LinkView(form->Channel()), VIEW_WAITING) << "the upload connects first";
  EXPECT_EQ(Text("ButtonConnect"), "Disconnect");
}

#ifdef RIZAVAZI_HAVE_XCB
// Another program grabbed F11 first: the window falls back to its own
// shortcut and says who has the key, not that there is no display.
TEST_F(HotKey, F11HeldByAnotherProgramIsSaidSo) {
  // A second X connection acts as the other program that grabs F11 before the window tries.
  xcb_connection_t* other = xcb_connect(display_.c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(other), 0);
  const xcb_setup_t* setup = xcb_get_setup(other);
  const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
  const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
      other, xcb_get_keyboard_mapping(other, static_cast<xcb_keycode_t>(first), static_cast<uint8_t>(count)), nullptr);
  ASSERT_NE(map, nullptr);
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
  xcb_keycode_t f11 = 0;
  // The mapping holds keysyms_per_keycode entries per keycode, so entry i belongs to keycode first
  // + i / keysyms_per_keycode; with 7 per keycode, i = 15 gives first + 2.
  for (int i = 0; i < count * map->keysyms_per_keycode && !f11; ++i)
    if (syms[i] == 0xFFC8) f11 = static_cast<xcb_keycode_t>(first + i / map->keysyms_per_keycode);
  free(map);
  ASSERT_NE(f11, 0);
  // The grab is on the root window with no modifiers and is checked, so an error would show here;
  // it has to succeed for the window's own grab to meet a held key.
  xcb_generic_error_t* error =
      xcb_request_check(other, xcb_grab_key_checked(other, 1, root, 0, f11, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  ASSERT_EQ(error, nullptr);

  QWidget window;
  ::testing::internal::CaptureStderr();
  // The window's grab is tried while the object is constructed, so stderr is captured around that
  // line to read what it reports.
  CUploadHotKey key(&window, [] {});
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(key.Grab(), THotKeyGrab::HeldByOther);
  EXPECT_NE(said.find("another program holds F11"), std::string::npos) << said;
  EXPECT_EQ(said.find("no X11 display"), std::string::npos) << said;
  // Disconnecting ends this client's connection and so its grab.
  xcb_disconnect(other);
}
#endif

}  // namespace
