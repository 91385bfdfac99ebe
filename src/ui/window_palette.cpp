/*
 * Sets and reads widget colours through their palettes: backgrounds on the Base role for edit
 * fields and the Window role for others, text on WindowText and ButtonText. The Fusion style is
 * applied so these colours are honoured.
 */
#include "ui/window_palette.h"

#include <QApplication>
#include <QLineEdit>
#include <QPalette>
#include <QStyleFactory>
#include <QWidget>

QColor ButtonFace() { return QApplication::palette().color(QPalette::Button); }

namespace {

// An edit field paints its background with Base, a label with Window.
QPalette::ColorRole BackgroundRole(const QWidget* widget) {
  return qobject_cast<const QLineEdit*>(widget) ? QPalette::Base : QPalette::Window;
}

}  // namespace

void SetBackground(QWidget* widget, const QColor& colour) {
  const QPalette::ColorRole role = BackgroundRole(widget);
  QPalette palette = widget->palette();
  // Nothing is changed when the colour is already set and painted, so a repeated call does not
  // reset the palette.
  if (palette.color(role) == colour && widget->autoFillBackground()) return;
  // Set for all colour groups, so the background stays the same when the window is inactive or the
  // widget disabled.
  palette.setColor(QPalette::All, role, colour);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

QColor Background(const QWidget* widget) { return widget->palette().color(BackgroundRole(widget)); }

void SetFontColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  // Compared in the palette's current group; if both roles already match, nothing is set.
  if (palette.color(QPalette::WindowText) == colour && palette.color(QPalette::ButtonText) == colour) return;
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::WindowText, colour);
    palette.setColor(group, QPalette::ButtonText, colour);
  }
  widget->setPalette(palette);
}

void SetFontColourWhileEnabled(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  // The Disabled group is left alone, so a disabled widget keeps the style's grey text.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::WindowText, colour);
    palette.setColor(group, QPalette::ButtonText, colour);
  }
  widget->setPalette(palette);
}

QColor FontColour(const QWidget* widget) { return widget->palette().color(QPalette::WindowText); }

void ApplyWindowStyle() {
  // If the style cannot be created, the application keeps its current style.
  if (QStyle* style = QStyleFactory::create("Fusion")) QApplication::setStyle(style);
}
