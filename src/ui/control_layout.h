#pragma once
// The controls of the main window as designed: names, absolute positions,
// captions and character heights. The sizes the window computes (compact,
// full and updater heights) and the layouts of the special modes are taken
// from these positions, so they are placed absolutely, not by a layout engine.

#include <QString>

class QCheckBox;
class TResultPanel;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QWidget;

struct TFormControls {
  QLabel* LabelPSWD = nullptr;
  QLineEdit* EditFile = nullptr;
  QLabel* LabelSigner = nullptr;  // who released the file to upload, beside it
  QCheckBox* CheckBoxLockFile = nullptr;  // keeps the file to upload from being changed
  QPushButton* ButtonSetFile = nullptr;
  QPushButton* ButtonSetFileExe = nullptr;
  QComboBox* ComboBoxComPort = nullptr;
  QPushButton* ButtonUpload = nullptr;
  QPushButton* ButtonConnect = nullptr;
  QCheckBox* CheckBoxAutoDisconnect = nullptr;
  QProgressBar* ProgressBarTotal = nullptr;
  QProgressBar* ProgressBarPart = nullptr;
  QLabel* LabelInfo1 = nullptr;
  QLabel* LabelInfo = nullptr;
  QPushButton* ButtonSpecial = nullptr;
  QPushButton* ButtonSpecTunnel = nullptr;
  QPushButton* ButtonAuto = nullptr;
  QPushButton* ButtonHistory = nullptr;  // the production record; shares its place with ButtonSpecTunnel
  QLabel* LabelRecord = nullptr;         // the connected unit's last programming on this PC
  QLabel* LabelRate = nullptr;           // the rate the line runs at, and why (with a chosen rate)
  QLabel* LabelSpeed = nullptr;
  QComboBox* ComboBoxSpeed = nullptr;    // the chosen line rate
  QCheckBox* CheckBoxAutoUpload = nullptr;
  QPushButton* ButtonDownload = nullptr;
  QLabel* LabelSTLD1 = nullptr;
  QLineEdit* EditSTLDadr = nullptr;
  QLabel* LabelSTLD2 = nullptr;
  QLineEdit* EditSTLDdat = nullptr;
  QPushButton* ButtonST = nullptr;
  QPushButton* ButtonLD = nullptr;
  QLabel* LabelEEinfo = nullptr;
  QLineEdit* EditEEfrom = nullptr;
  QLabel* LabelEE1 = nullptr;
  QLineEdit* EditEEto = nullptr;
  QPushButton* ButtonER = nullptr;
  QPushButton* ButtonEW = nullptr;
  QLabel* LabelCreateList = nullptr;
  TResultPanel* PanelResult = nullptr;  // the last job's verdict, kept until the next unit
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QFrame* Bevel1 = nullptr;
  QFrame* Bevel2 = nullptr;
  QFrame* Bevel3 = nullptr;
  QFrame* Bevel4 = nullptr;
  QGroupBox* GroupHW = nullptr;
  QLineEdit* EditProcessor = nullptr;
  QLineEdit* EditCustomer = nullptr;
  QLineEdit* EditHWKey = nullptr;
  QLineEdit* EditBLlen = nullptr;
  QLineEdit* EditBLver = nullptr;
  QGroupBox* GroupSet = nullptr;
  QLabel* LabelSetInfo = nullptr;
  QLineEdit* EditBoot = nullptr;
  QLineEdit* EditSN = nullptr;
  QLineEdit* EditLastProg = nullptr;
  QLineEdit* EditVerHex = nullptr;
  QLineEdit* EditNote = nullptr;
  QLabel* LabelNoteCount = nullptr;  // the note's bytes against what the unit keeps
};

// Where the result panel lies in the design: between the top rows and the
// groups, which lie that much lower than the original design placed them.
constexpr int kResultBandTop = 122;
constexpr int kResultBandHeight = 54;
constexpr int kBelowResultBand = 58;

// The font family of the window: a metric-compatible stand-in for the
// designed face, then the system's sans-serif.
QString WindowFontFamily();

// Shows `text` in `label`, cut short with an ellipsis to the label's width;
// the whole text is then the label's tooltip.
void SetElidedText(QLabel* label, const QString& text, Qt::TextElideMode mode = Qt::ElideMiddle);

// Creates every control on `form` at its design place, with its objectName,
// and sets the order Tab takes through them.
void BuildFormControls(QWidget* form, TFormControls& c);
