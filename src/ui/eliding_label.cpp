#include "ui/eliding_label.h"

#include <QPainter>
#include <QStyle>

TElidingLabel::TElidingLabel(QWidget* parent) : QLabel(parent) {
  // A long text must not widen the layout: the label takes the width it is given.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setMinimumWidth(1);
}

void TElidingLabel::SetWholeText(const QString& text) {
  if (this->text() == text) return;
  setText(text);
  setToolTip(text);
}

void TElidingLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = contentsRect();
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
  style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(), shown, foregroundRole());
}
