#pragma once
// F11 starts an upload. From anywhere on the desktop where the desktop allows
// it: on X11 a passive grab of F11 without modifiers on the root window; on
// Wayland a shortcut bound through the desktop's GlobalShortcuts portal, where
// one answers. Otherwise, and always besides the portal, F11 pressed while the
// window has the focus. The program says which holds (`onScope`, and once on
// stderr where it is the window only).

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <cstdint>
#include <functional>
#include <string>

class CShortcutPortal;
class QWidget;

// How F11 came to the window.
enum class THotKeyGrab : int {
  Global,        // X11: grabbed for the whole desktop
  NoX11,         // neither X11 nor Wayland (offscreen): only while the window has the focus
  HeldByOther,   // X11: another program holds F11 already: only while the window has the focus
  PortalAsked,   // Wayland: the desktop's portal is asked; meanwhile only while the window has the focus
  Portal,        // Wayland: bound through the desktop's GlobalShortcuts portal
  NoPortal,      // Wayland: no portal answered: only while the window has the focus
};

// What the operator is told of `grab`, with the reason; `trigger` is the
// portal's name of the key it bound, when it gave one.
std::string HotKeyScopeText(THotKeyGrab grab, const std::string& trigger = "");
// The same in a few words, for the status line: "F11 works anywhere on the
// desktop" or "F11 works in this window only".
std::string HotKeyScopeLine(THotKeyGrab grab);

class CUploadHotKey : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT

 public:
  // `onPress` runs for each press of F11; `onScope` whenever what F11 can do
  // is known or changes (at once, and again when the portal answers), with
  // the portal's name of the bound key where it gave one.
  // `clockMs` (milliseconds, any origin) tells one press that arrives both
  // through the portal and in the window from two presses; empty: the steady clock.
  CUploadHotKey(QWidget* window, std::function<void()> onPress,
                std::function<void(THotKeyGrab grab, const std::string& trigger)> onScope = {},
                std::function<int64_t()> clockMs = {});
  ~CUploadHotKey() override;
  CUploadHotKey(const CUploadHotKey&) = delete;
  CUploadHotKey& operator=(const CUploadHotKey&) = delete;

  // True when F11 reaches the window from anywhere on the desktop.
  bool Global() const { return grab_ == THotKeyGrab::Global || grab_ == THotKeyGrab::Portal; }
  THotKeyGrab Grab() const { return grab_; }
  // The portal's name of the bound key; empty unless Portal.
  const std::string& Trigger() const { return trigger_; }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 protected:
  // F11 pressed in the window (the window's platform window watched).
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  THotKeyGrab GrabOnX11();
  void AskPortal();
  void OnPortalAnswer();
  void Press();
  void Settle(THotKeyGrab grab);

  QWidget* window_;
  std::function<void()> onPress_;
  std::function<void(THotKeyGrab, const std::string&)> onScope_;
  std::function<int64_t()> clockMs_;
  int64_t lastPressMs_ = -1;
  CShortcutPortal* portal_ = nullptr;
  std::string trigger_;
  void* connection_ = nullptr;  // xcb_connection_t of the application
  unsigned root_ = 0;
  unsigned char keycode_ = 0;
  THotKeyGrab grab_ = THotKeyGrab::NoX11;
};
