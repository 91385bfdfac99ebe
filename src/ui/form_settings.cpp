// The settings file: read once at start-up, written once at close.

#include <QCheckBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QSettings>
#include <cstdio>

#include "ui/fit_to_monitor.h"
#include "ui/form1.h"
#include "ui/number_text.h"

namespace {

constexpr int kEeEndDefault = 0x3FFF;

QString Key(const char* name) { return QStringLiteral("BOOTLOADER/") + QString::fromLatin1(name); }

QString HexField(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04x", value);
  return QString::fromLatin1(text);
}

std::vector<TScreenRect> Monitors() {
  std::vector<TScreenRect> monitors;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect g = screen->geometry();
    monitors.push_back({g.left(), g.top(), g.left() + g.width(), g.top() + g.height()});
  }
  return monitors;
}

}  // namespace

void TForm1::LoadSettings() {
  QSettings& s = *settingsFile_;
  const int left = s.value(Key("Left"), x()).toInt();
  const int top = s.value(Key("Top"), y()).toInt();
  SetClientSize(layoutWidth, compactHeight);
  // The frame around the client area is known only once the window is shown;
  // until then the client size stands for the outer size.
  const QSize outer = frameGeometry().size().expandedTo(size());
  const TScreenRect fitted = FitToMonitor({left, top, left + outer.width(), top + outer.height()}, Monitors());
  move(fitted.left, fitted.top);
  const int clippedWidth = fitted.right - fitted.left - (outer.width() - width());
  const int clippedHeight = fitted.bottom - fitted.top - (outer.height() - height());
  if (clippedWidth != width() || clippedHeight != height()) SetClientSize(clippedWidth, clippedHeight);

  selectedPort = s.value(Key("ComPort"), 1).toInt();
  autoMode = s.value(Key("Auto"), 0).toInt();
  Automat(this);
  firmwarePath = s.value(Key("Dir"), QString()).toString().toLocal8Bit().toStdString();
  autoDisconnect = s.value(Key("AutoDisconnect"), 0).toInt();
  c_.CheckBoxAutoDisconnect->setChecked(autoDisconnect != 0);
  autoUpload = s.value(Key("AutoUpload"), 0).toInt();
  c_.CheckBoxAutoUpload->setChecked(autoUpload != 0);
  c_.EditEEfrom->setText(HexField(s.value(Key("EEfromAdr"), 0).toInt()));
  c_.EditEEto->setText(HexField(s.value(Key("EEtoAdr"), kEeEndDefault).toInt()));
}

void TForm1::SaveSettings() {
  QSettings& s = *settingsFile_;
  const QRect outer = frameGeometry();
  s.setValue(Key("Left"), outer.left());
  s.setValue(Key("Top"), outer.top());
  s.setValue(Key("Height"), outer.height());
  s.setValue(Key("Width"), outer.width());
  s.setValue(Key("ComPort"), selectedPort);
  s.setValue(Key("Auto"), autoMode);
  s.setValue(Key("AutoDisconnect"), autoDisconnect);
  s.setValue(Key("AutoUpload"), autoUpload);
  s.setValue(Key("EEfromAdr"), static_cast<int>(ParseNumber(c_.EditEEfrom->text().toLocal8Bit().toStdString())));
  s.setValue(Key("EEtoAdr"), static_cast<int>(ParseNumber(c_.EditEEto->text().toLocal8Bit().toStdString())));
  s.setValue(Key("Dir"), QString::fromLocal8Bit(firmwarePath.c_str()));
  s.sync();
}
