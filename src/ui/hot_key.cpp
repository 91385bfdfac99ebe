#include "ui/hot_key.h"

#include <QGuiApplication>
#include <QKeySequence>
#include <QShortcut>
#include <QWidget>
#include <cstdio>

#ifdef RIZAVAZI_HAVE_XCB
#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#endif

namespace {

#ifdef RIZAVAZI_HAVE_XCB
constexpr uint32_t kKeysymF11 = 0xFFC8;
// F11 "without modifiers" regardless of Caps Lock and Num Lock.
constexpr uint16_t kLockCombinations[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

// The keycode that carries F11 in the server's keyboard map; 0 when none.
xcb_keycode_t KeycodeOfF11(xcb_connection_t* connection) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const int first = setup->min_keycode;
  const int count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
      connection, xcb_get_keyboard_mapping(connection, static_cast<xcb_keycode_t>(first), static_cast<uint8_t>(count)),
      nullptr);
  if (!reply) return 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
  const int perCode = reply->keysyms_per_keycode;
  xcb_keycode_t found = 0;
  for (int i = 0; i < count && !found; ++i)
    for (int j = 0; j < perCode; ++j)
      if (syms[i * perCode + j] == kKeysymF11) {
        found = static_cast<xcb_keycode_t>(first + i);
        break;
      }
  free(reply);
  return found;
}
#endif

}  // namespace

CUploadHotKey::CUploadHotKey(QWidget* window, std::function<void()> onPress) : onPress_(std::move(onPress)) {
  grab_ = GrabOnX11();
  if (grab_ == THotKeyGrab::Global) {
    QCoreApplication::instance()->installNativeEventFilter(this);
    return;
  }
  shortcut_ = new QShortcut(QKeySequence(Qt::Key_F11), window);
  shortcut_->setContext(Qt::ApplicationShortcut);
  QObject::connect(shortcut_, &QShortcut::activated, [this] { onPress_(); });
  std::fprintf(stderr, "rizavazi: F11 starts an upload only while the window has the focus (%s)\n",
               grab_ == THotKeyGrab::HeldByOther ? "another program holds F11" : "no X11 display");
}

CUploadHotKey::~CUploadHotKey() {
#ifdef RIZAVAZI_HAVE_XCB
  if (keycode_) {
    QCoreApplication::instance()->removeNativeEventFilter(this);
    auto* connection = static_cast<xcb_connection_t*>(connection_);
    for (uint16_t modifiers : kLockCombinations) xcb_ungrab_key(connection, keycode_, root_, modifiers);
    xcb_flush(connection);
  }
#endif
}

THotKeyGrab CUploadHotKey::GrabOnX11() {
#ifdef RIZAVAZI_HAVE_XCB
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->connection()) return THotKeyGrab::NoX11;
  xcb_connection_t* connection = x11->connection();
  const xcb_keycode_t keycode = KeycodeOfF11(connection);
  if (!keycode) return THotKeyGrab::NoX11;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  if (!screen) return THotKeyGrab::NoX11;
  for (uint16_t modifiers : kLockCombinations) {
    xcb_generic_error_t* error = xcb_request_check(
        connection, xcb_grab_key_checked(connection, 1, screen->root, modifiers, keycode, XCB_GRAB_MODE_ASYNC,
                                         XCB_GRAB_MODE_ASYNC));
    if (error) {
      // Another program holds F11 already.
      free(error);
      for (uint16_t undo : kLockCombinations) xcb_ungrab_key(connection, keycode, screen->root, undo);
      xcb_flush(connection);
      return THotKeyGrab::HeldByOther;
    }
  }
  connection_ = connection;
  root_ = screen->root;
  keycode_ = keycode;
  return THotKeyGrab::Global;
#else
  return THotKeyGrab::NoX11;
#endif
}

bool CUploadHotKey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* /*result*/) {
#ifdef RIZAVAZI_HAVE_XCB
  if (eventType != "xcb_generic_event_t") return false;
  auto* event = static_cast<xcb_generic_event_t*>(message);
  if ((event->response_type & 0x7F) != XCB_KEY_PRESS) return false;
  auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
  if (press->detail != keycode_ || press->event != root_) return false;
  onPress_();
  return true;
#else
  (void)eventType;
  (void)message;
  return false;
#endif
}
