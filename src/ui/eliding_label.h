#pragma once
// A label for texts of any length (paths, the record's messages) in a place
// of fixed width: it shows the text cut short in the middle with an ellipsis
// and the whole text as its tooltip, and it never widens its layout.

#include <QLabel>

// A label that shows its text cut short with an ellipsis when it is wider
// than the label, and the whole text as its tooltip; text() stays whole.
class TElidingLabel : public QLabel {
  Q_OBJECT

 public:
  explicit TElidingLabel(QWidget* parent = nullptr);
  void SetWholeText(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;
};
