#pragma once
// F11 starts an upload even while another program has the focus: on X11 a
// passive grab of F11 without modifiers on the root window; elsewhere
// (Wayland, offscreen) a shortcut of the window, which works only while the
// window has the focus, and the program says so once on stderr.

#include <QAbstractNativeEventFilter>
#include <functional>
#include <memory>

class QShortcut;
class QWidget;

// How F11 came to the window.
enum class THotKeyGrab : int {
  Global,       // grabbed for the whole desktop
  NoX11,        // no X11 display: only while the window has the focus
  HeldByOther,  // another program holds F11 already: only while the window has the focus
};

class CUploadHotKey : public QAbstractNativeEventFilter {
 public:
  CUploadHotKey(QWidget* window, std::function<void()> onPress);
  ~CUploadHotKey() override;
  CUploadHotKey(const CUploadHotKey&) = delete;
  CUploadHotKey& operator=(const CUploadHotKey&) = delete;

  // True when F11 is grabbed for the whole desktop.
  bool Global() const { return keycode_ != 0; }
  THotKeyGrab Grab() const { return grab_; }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  THotKeyGrab GrabOnX11();

  std::function<void()> onPress_;
  QShortcut* shortcut_ = nullptr;
  void* connection_ = nullptr;  // xcb_connection_t of the application
  unsigned root_ = 0;
  unsigned char keycode_ = 0;
  THotKeyGrab grab_ = THotKeyGrab::NoX11;
};
