// The settings file: read once at start-up, written once at close.

#include <QCheckBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <algorithm>
#include <cstdio>

#include "ui/fit_to_monitor.h"
#include "link/line_rate.h"
#include "ui/form1.h"
#include "ui/number_text.h"

namespace {

constexpr int kEeEndDefault = 0x3FFF;
constexpr int kEeLastAddress = 0xFFFF;  // the fields show four hexadecimal digits
constexpr int kLastPort = 255;

QString Key(const char* name) { return QStringLiteral("BOOTLOADER/") + QString::fromLatin1(name); }

QString HexField(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04x", value);
  return QString::fromLatin1(text);
}

// An integer key within [low, high]. A value outside it, or no number at all,
// gives the default: what the window shows and what it uses are then the
// same (a port of 330 was shown as COM1 but opened as 330). The refusal is
// noted for the status line.
int RangedValue(QSettings& s, const char* key, int low, int high, int fallback, std::string& refused) {
  const QVariant stored = s.value(Key(key));
  if (!stored.isValid()) return fallback;
  bool number = false;
  const int value = stored.toString().trimmed().toInt(&number, 10);
  if (number && value >= low && value <= high) return value;
  if (refused.empty()) {
    // Short enough for the status line; rizavazi(1) lists the ranges.
    char text[80];
    std::snprintf(text, sizeof text, "%s=%s out of range: %d used", key,
                  stored.toString().left(16).toLocal8Bit().constData(), fallback);
    refused = text;
  }
  return fallback;
}

// What each monitor leaves to windows (without panels and docks).
std::vector<TScreenRect> Monitors() {
  std::vector<TScreenRect> monitors;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect g = screen->availableGeometry();
    monitors.push_back({g.left(), g.top(), g.left() + g.width(), g.top() + g.height()});
  }
  return monitors;
}

}  // namespace

void TForm1::LoadSettings() {
  QSettings& s = *settingsFile_;
  const int left = s.value(Key("Left"), x()).toInt();
  const int top = s.value(Key("Top"), y()).toInt();
  // The normal window keeps one height: it no longer jumps at every connect
  // and disconnect, and a failed unit's head stays in view.
  const int height = SpecialMode() ? sizes_.compactHeight : sizes_.fullHeight;
  SetClientSize(sizes_.layoutWidth, height);
  // The frame around the client area is known only once the window is shown;
  // until then the client size stands for the outer size.
  const QSize outer = frameGeometry().size().expandedTo(size());
  const TScreenRect fitted = FitToMonitor({left, top, left + outer.width(), top + outer.height()}, Monitors());
  move(fitted.left, fitted.top);
  // Sized again for the monitor it now stands on; a monitor smaller than the
  // window narrows its controls, and clips its view only below (it scrolls).
  SetClientSize(sizes_.layoutWidth, height);

  std::string refused;
  // --port chooses the port itself; the stored one does not matter then.
  settings_.selectedPort = env_.initialPort > 0 ? 1 : RangedValue(s, "ComPort", 1, kLastPort, 1, refused);
  settings_.autoMode = static_cast<TAutoMode>(RangedValue(s, "Auto", 0, 2, 0, refused));
  Automat(this);
  settings_.firmwarePath = s.value(Key("Dir"), QString()).toString().toLocal8Bit().toStdString();
  settings_.autoDisconnect = RangedValue(s, "AutoDisconnect", 0, 1, 0, refused) != 0;
  c_.CheckBoxAutoDisconnect->setChecked(settings_.autoDisconnect);
  settings_.autoUpload = RangedValue(s, "AutoUpload", 0, 1, 0, refused) != 0;
  c_.CheckBoxAutoUpload->setChecked(settings_.autoUpload);
  c_.EditEEfrom->setText(HexField(RangedValue(s, "EEfromAdr", 0, kEeLastAddress, 0, refused)));
  c_.EditEEto->setText(HexField(RangedValue(s, "EEtoAdr", 0, kEeLastAddress, kEeEndDefault, refused)));
  // Verify=0 skips the read-back of uploads and the second read of
  // downloads, as the skip-verify marker file does; it is never written.
  if (RangedValue(s, "Verify", 0, 1, 1, refused) == 0) settings_.skipVerify = true;
  settings_.lineRate = RangedValue(s, "Speed", 0, 1000000, 0, refused);
  if (settings_.lineRate != 0 && SpeedCodeOfBaud(settings_.lineRate) < 0) {
    if (refused.empty()) refused = "Speed=" + std::to_string(settings_.lineRate) + " is no line rate: 115200 used";
    settings_.lineRate = 0;
  }
  ChooseLineRate(settings_.lineRate);  // 115200, where the units go by themselves, is no choice of its own
  SetFileLock(RangedValue(s, "LockFile", 0, 1, 0, refused) != 0);
  settingsRefused_ = refused;
}

void TForm1::SaveSettings() {
  QSettings& s = *settingsFile_;
  const QRect outer = frameGeometry();
  s.setValue(Key("Left"), outer.left());
  s.setValue(Key("Top"), outer.top());
  s.setValue(Key("Height"), outer.height());
  s.setValue(Key("Width"), outer.width());
  s.setValue(Key("ComPort"), settings_.selectedPort);
  // The file keeps numbers: 0/1/2 and 0/1.
  s.setValue(Key("Auto"), static_cast<int>(settings_.autoMode));
  s.setValue(Key("AutoDisconnect"), settings_.autoDisconnect ? 1 : 0);
  s.setValue(Key("AutoUpload"), settings_.autoUpload ? 1 : 0);
  s.setValue(Key("EEfromAdr"), static_cast<int>(ParseNumber(c_.EditEEfrom->text().toLocal8Bit().toStdString())));
  s.setValue(Key("EEtoAdr"), static_cast<int>(ParseNumber(c_.EditEEto->text().toLocal8Bit().toStdString())));
  s.setValue(Key("Dir"), QString::fromLocal8Bit(settings_.firmwarePath.c_str()));
  // Written only once chosen: the file of a window that never chose keeps its keys.
  if (settings_.lineRate != 0)
    s.setValue(Key("Speed"), settings_.lineRate);
  else
    s.remove(Key("Speed"));
  if (settings_.lockFile)
    s.setValue(Key("LockFile"), 1);
  else
    s.remove(Key("LockFile"));
  s.sync();
}

int TForm1::RoomWidth(int clientHeight) const {
  const QScreen* monitor = QGuiApplication::screenAt(frameGeometry().center());
  if (!monitor) monitor = screen();
  const QSize frame = frameGeometry().size().expandedTo(size()) - size();
  const QSize room = monitor->availableGeometry().size() - frame;
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  return clientHeight > room.height() ? room.width() - bar : room.width();
}

QSize TForm1::FittedSize(QSize client) const {
  const QScreen* monitor = QGuiApplication::screenAt(frameGeometry().center());
  if (!monitor) monitor = screen();
  const QSize frame = frameGeometry().size().expandedTo(size()) - size();
  const QSize room = monitor->availableGeometry().size() - frame;
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  QSize shown = client.boundedTo(room);
  // The scroll bar of one direction takes room from the other.
  for (int pass = 0; pass < 2; ++pass) {
    if (shown.width() < client.width()) shown.setHeight(std::min(client.height() + bar, room.height()));
    if (shown.height() < client.height()) shown.setWidth(std::min(client.width() + bar, room.width()));
  }
  return shown;
}

// A window that grew (the full height after a head read) moves back inside
// the monitor it stands on.
void TForm1::KeepOnScreen() {
  const QRect f = frameGeometry();
  const TScreenRect fitted = FitToMonitor({f.left(), f.top(), f.left() + f.width(), f.top() + f.height()}, Monitors());
  if (fitted.left != f.left() || fitted.top != f.top()) move(fitted.left, fitted.top);
}
