/*
 * Binds F11 to an upload request in one of three ways, chosen once in the constructor: a passive
 * X11 grab on the root window for the four Caps Lock and Mod2 combinations, a shortcut asked of
 * the GlobalShortcuts portal on Wayland, or an application event filter that watches the window's
 * platform window. Every path ends in Press, which drops a second press within kSamePressMs of the
 * last counted one and then runs onPress. Settle records which way holds and reports it through
 * onScope and, where F11 is not global, on stderr.
 */
#include "ui/hot_key.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cstdio>

#ifdef RIZAVAZI_HAVE_QTDBUS
#include "ui/shortcut_portal.h"
#endif

#ifdef RIZAVAZI_HAVE_XCB
#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#endif

namespace {

// One press that reaches the window both through the portal and as a key of
// its own window counts once: a second upload request would be harmless, but
// an updater's second press disconnects.
constexpr int64_t kSamePressMs = 300;

// The default clock for the press window; steady time does not jump when the wall clock is set.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A prefix test, so platform names that add to "wayland" count as well.
bool OnWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

#ifdef RIZAVAZI_HAVE_XCB
constexpr uint32_t kKeysymF11 = 0xFFC8;
// F11 "without modifiers" regardless of Caps Lock and Num Lock.
constexpr uint16_t kLockCombinations[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

// The keycode that carries F11 in the server's keyboard map; 0 when none.
xcb_keycode_t KeycodeOfF11(xcb_connection_t* connection) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const int first = setup->min_keycode;
  const int count = setup->max_keycode - setup->min_keycode + 1;
  // Asks for the whole keycode range in one request; with min 8 and max 255 that is 248 keycodes,
  // each with keysyms_per_keycode columns.
  xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
      connection, xcb_get_keyboard_mapping(connection, static_cast<xcb_keycode_t>(first), static_cast<uint8_t>(count)),
      nullptr);
  if (!reply) return 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
  const int perCode = reply->keysyms_per_keycode;
  xcb_keycode_t found = 0;
  // Stops at the first keycode that has F11 in any of its columns, so the lowest such keycode is
  // taken.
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

// With trigger "F11" the Portal text ends "(desktop shortcut: F11))" minus one bracket, that is
// "(desktop shortcut: F11)"; an empty trigger gives "(desktop shortcut)". NoX11 falls through to
// the plain text after the switch.
std::string HotKeyScopeText(THotKeyGrab grab, const std::string& trigger) {
  switch (grab) {
    case THotKeyGrab::Global:
      return "F11 starts an upload from anywhere on the desktop";
    case THotKeyGrab::Portal:
      return "F11 starts an upload from anywhere on the desktop (desktop shortcut" +
             (trigger.empty() ? std::string() : ": " + trigger) + ")";
    case THotKeyGrab::HeldByOther:
      return "F11 works in this window only (another program holds F11)";
    case THotKeyGrab::PortalAsked:
      return "F11 works in this window only (the desktop is asked for a global shortcut)";
    case THotKeyGrab::NoPortal:
      return "F11 works in this window only (the desktop offers no global shortcut)";
    case THotKeyGrab::NoX11:
      break;
  }
  return "F11 works in this window only";
}

// Only Global and Portal count as desktop-wide; every other state, PortalAsked included, reads as
// this window only.
std::string HotKeyScopeLine(THotKeyGrab grab) {
  return grab == THotKeyGrab::Global || grab == THotKeyGrab::Portal ? "F11 works anywhere on the desktop"
                                                                     : "F11 works in this window only";
}

CUploadHotKey::CUploadHotKey(QWidget* window, std::function<void()> onPress,
                             std::function<void(THotKeyGrab, const std::string&)> onScope,
                             std::function<int64_t()> clockMs)
    : window_(window),
      onPress_(std::move(onPress)),
      onScope_(std::move(onScope)),
      clockMs_(clockMs ? std::move(clockMs) : std::function<int64_t()>(SteadyMs)) {
  // The X11 grab is tried first; it gives NoX11 where the application has no X11 connection or F11
  // has no keycode, which sends a Wayland session on to the portal.
  const THotKeyGrab grab = GrabOnX11();
  if (grab == THotKeyGrab::Global) {
    // Grabbed keys arrive as raw xcb events on the root window, so only the native filter is
    // installed and the window's own key filter is not.
    QCoreApplication::instance()->installNativeEventFilter(this);
    Settle(grab);
    return;
  }
  // F11 in the window works whatever the desktop allows besides.
  QCoreApplication::instance()->installEventFilter(this);
  if (OnWayland())
    AskPortal();
  else
    Settle(grab);
}

void CUploadHotKey::AskPortal() {
#ifdef RIZAVAZI_HAVE_QTDBUS
  // Parented to this object, so the portal goes with the hot key; its Activated signal feeds the
  // same Press as the window filter, which is why the press window exists.
  portal_ = new CShortcutPortal(QStringLiteral("upload"), QStringLiteral("Start an upload (Rizavazi)"),
                                QStringLiteral("F11"), this);
  connect(portal_, &CShortcutPortal::Answered, this, [this] { OnPortalAnswer(); });
  connect(portal_, &CShortcutPortal::Activated, this, [this] { Press(); });
  // Reported at once so the window can say something while the portal has not yet answered;
  // OnPortalAnswer settles again later.
  Settle(THotKeyGrab::PortalAsked);
#else
  Settle(THotKeyGrab::NoPortal);
#endif
}

void CUploadHotKey::OnPortalAnswer() {
#ifdef RIZAVAZI_HAVE_QTDBUS
  // The trigger is kept only when bound, so Trigger stays empty for every other state.
  if (portal_->State() == TPortalState::Bound) {
    trigger_ = portal_->TriggerDescription().toStdString();
    return Settle(THotKeyGrab::Portal);
  }
  Settle(THotKeyGrab::NoPortal);
#endif
}

void CUploadHotKey::Settle(THotKeyGrab grab) {
  // Set before Global() is read below, which looks at grab_.
  grab_ = grab;
  // Said where the operator starting from a terminal would look; the window
  // shows it through onScope.
  if (!Global() && grab != THotKeyGrab::PortalAsked)
    std::fprintf(stderr, "rizavazi: %s\n", HotKeyScopeText(grab, trigger_).c_str());
  if (onScope_) onScope_(grab, trigger_);
}

// From a counted press at 1000 ms, a press at 1150 is dropped (150 < 300) and leaves lastPressMs_
// at 1000; one at 1300 counts. The window runs from the last counted press, not the last dropped
// one.
void CUploadHotKey::Press() {
  const int64_t now = clockMs_();
  if (lastPressMs_ >= 0 && now - lastPressMs_ < kSamePressMs) return;
  lastPressMs_ = now;
  onPress_();
}

bool CUploadHotKey::eventFilter(QObject* watched, QEvent* event) {
  // A key reaches the window's platform window first, then the focused
  // widget; the first is watched, so that a press counts once. A box or a
  // dialog of the window is a window of its own and gets its keys.
  if (event->type() != QEvent::KeyPress || !window_ || watched != window_->windowHandle()) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  // Auto-repeat is ignored so a held key counts once, and the keypad flag is masked off before
  // requiring no other modifiers.
  if (key->key() != Qt::Key_F11 || key->isAutoRepeat() ||
      (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
    return false;
  Press();
  // Returning true consumes the key, so the focused widget never sees this F11.
  return true;
}

CUploadHotKey::~CUploadHotKey() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
#ifdef RIZAVAZI_HAVE_XCB
  // keycode_ is set only after all four grabs succeeded, so only then are the native filter and
  // the grabs undone.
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
  // Each early NoX11 return leaves keycode_ at 0, so the destructor ungrabs nothing.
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
      // Ungrabs all four combinations, including those not yet grabbed, so no partial grab stays
      // behind.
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
  // The high bit marks an event sent by another client; masking it lets such key presses match
  // too.
  if ((event->response_type & 0x7F) != XCB_KEY_PRESS) return false;
  auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
  // Only the grabbed keycode on the root window that was grabbed counts as this key.
  if (press->detail != keycode_ || press->event != root_) return false;
  Press();
  return true;
#else
  (void)eventType;
  (void)message;
  return false;
#endif
}
