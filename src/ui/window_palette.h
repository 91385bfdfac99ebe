#pragma once
// The window's colours. Button face is the style's own; the others are fixed
// so that the operator reads the same red, lime and yellow on every machine.

#include <QColor>

QColor ButtonFace();
inline const QColor kRed{255, 0, 0};
inline const QColor kLime{0, 255, 0};
inline const QColor kYellow{255, 255, 0};
inline const QColor kAqua{0, 255, 255};
inline const QColor kSkyBlue{166, 202, 240};
inline const QColor kSilver{192, 192, 192};
inline const QColor kGrey{128, 128, 128};
inline const QColor kWhite{255, 255, 255};
inline const QColor kFontColour{0, 0, 0};

class QWidget;
// Background of an edit field or a label.
void SetBackground(QWidget* widget, const QColor& colour);
QColor Background(const QWidget* widget);
// Text colour of a label, button or check box.
void SetFontColour(QWidget* widget, const QColor& colour);
// The same while the widget is enabled; disabled it greys as any other.
void SetFontColourWhileEnabled(QWidget* widget, const QColor& colour);
QColor FontColour(const QWidget* widget);

// The style the window is drawn in: one whose palette colours are honoured
// for edit fields, labels and buttons alike.
void ApplyWindowStyle();
