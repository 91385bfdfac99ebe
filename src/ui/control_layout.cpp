#include "ui/control_layout.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

#include "ui/result_panel.h"
#include "ui/window_palette.h"
#include "ui/window_texts.h"

namespace {

constexpr int kWindowCharHeight = 11;
constexpr int kSmallCharHeight = 9;  // the EEPROM size above its fields
constexpr int kInfoCharHeight = 20;
constexpr int kInstructionCharHeight = 17;
constexpr int kByteRowCharHeight = 15;
constexpr int kEditHeight = 21;
// The status line and the step text are centred over the width they own:
// the status line the space between the Connect button and the EEPROM size
// label, the step text the wide progress bar.
constexpr int kInfoWidth = 340;
constexpr int kInfo1Width = 577;
constexpr int kInfoHeight = 26;

QFont FontOfHeight(int pixels) {
  QFont font(WindowFontFamily());
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixels);
  return font;
}

template <typename T>
T* Make(QWidget* parent, const char* name, int x, int y, int w, int h) {
  T* widget = new T(parent);
  widget->setObjectName(name);
  widget->setGeometry(x, y, w, h);
  return widget;
}

QLabel* Label(QWidget* parent, const char* name, int x, int y, const char* text, int charHeight = 0) {
  QLabel* label = new QLabel(QString::fromLatin1(text), parent);
  label->setObjectName(name);
  if (charHeight) label->setFont(FontOfHeight(charHeight));
  label->move(x, y);
  label->adjustSize();
  return label;
}

QLabel* CentredLabel(QWidget* parent, const char* name, int x, int y, int w, const char* text, int charHeight) {
  QLabel* label = Make<QLabel>(parent, name, x, y, w, kInfoHeight);
  label->setText(QString::fromLatin1(text));
  if (charHeight) label->setFont(FontOfHeight(charHeight));
  label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  return label;
}

QLineEdit* Edit(QWidget* parent, const char* name, int x, int y, int w, const char* text) {
  QLineEdit* edit = Make<QLineEdit>(parent, name, x, y, w, kEditHeight);
  edit->setText(QString::fromLatin1(text));
  return edit;
}

QPushButton* Button(QWidget* parent, const char* name, int x, int y, int w, int h, const char* text,
                    int charHeight = 0) {
  QPushButton* button = Make<QPushButton>(parent, name, x, y, w, h);
  button->setText(QString::fromLatin1(text));
  if (charHeight) button->setFont(FontOfHeight(charHeight));
  button->setAutoDefault(false);
  return button;
}

QCheckBox* Check(QWidget* parent, const char* name, int x, int y, int w, int h, const char* text) {
  QCheckBox* box = Make<QCheckBox>(parent, name, x, y, w, h);
  box->setText(QString::fromLatin1(text));
  return box;
}

QFrame* Bevel(QWidget* parent, const char* name, int x, int y, int w, int h) {
  QFrame* frame = Make<QFrame>(parent, name, x, y, w, h);
  frame->setFrameShape(w >= h ? QFrame::HLine : QFrame::VLine);
  frame->setFrameShadow(QFrame::Sunken);
  return frame;
}

QProgressBar* Bar(QWidget* parent, const char* name, int x, int y, int w, int h) {
  QProgressBar* bar = Make<QProgressBar>(parent, name, x, y, w, h);
  // Only the wide bar is tall enough for its text.
  bar->setTextVisible(h >= 20);
  bar->setAlignment(Qt::AlignCenter);
  bar->setRange(0, 1000);
  return bar;
}

// A read-only field of a group with its label in front.
QLineEdit* GroupField(QGroupBox* group, const char* name, const char* label, int y) {
  constexpr int kFieldLeft = 117;
  constexpr int kFieldWidth = 721;
  constexpr int kLabelLeft = 8;
  Label(group, "", kLabelLeft, y + 4, label);
  QLineEdit* edit = Edit(group, name, kFieldLeft, y, kFieldWidth, "");
  edit->setReadOnly(true);
  // Read-only: a click selects its text to copy, Tab passes it by.
  edit->setFocusPolicy(Qt::ClickFocus);
  return edit;
}

void BuildTopRows(QWidget* f, TFormControls& c) {
  c.LabelPSWD = Label(f, "LabelPSWD", 8, 13, window_text::kHexFileLabel);
  // The file and, in the right end of its line, who signed it.
  c.EditFile = Edit(f, "EditFile", 56, 10, 453, "...");
  c.LabelSigner = Make<QLabel>(f, "LabelSigner", 513, 10, 178, kEditHeight);
  c.LabelSigner->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  c.CheckBoxLockFile = Check(f, "CheckBoxLockFile", 695, 12, 44, 17, "Lock");
  c.CheckBoxLockFile->setToolTip("Keep the file to upload as it is (LockFile=1 in the settings)");
  c.ButtonSetFile = Button(f, "ButtonSetFile", 743, 8, 52, 25, window_text::kOpenFile);
  c.ButtonSetFileExe = Button(f, "ButtonSetFileExe", 797, 8, 57, 25, window_text::kFromExe);
  c.ComboBoxComPort = Make<QComboBox>(f, "ComboBoxComPort", 8, 39, 106, 21);
  // Not the dialog's default button: Enter typed into a field would start an
  // upload. Uploads start from this button, F11 or AUTO only.
  c.ButtonUpload = Button(f, "ButtonUpload", 120, 37, 145, 25, window_text::kUploadF11);
  c.ButtonConnect = Button(f, "ButtonConnect", 8, 71, 106, 25, window_text::kConnect);
  c.CheckBoxAutoDisconnect = Check(f, "CheckBoxAutoDisconnect", 8, 99, 249, 17, window_text::kAutoDisconnect);
  c.ProgressBarTotal = Bar(f, "ProgressBarTotal", 280, 35, 577, 20);
  c.ProgressBarPart = Bar(f, "ProgressBarPart", 280, 58, 577, 8);
  c.LabelInfo1 = CentredLabel(f, "LabelInfo1", 280, 38, kInfo1Width, window_text::kInfo, kInfoCharHeight);
  c.LabelInfo = CentredLabel(f, "LabelInfo", 120, 69, kInfoWidth, window_text::kInfo, kInfoCharHeight);
  // The buttons of the row share the window's font and the Connect
  // button's height; their widths hold their captions.
  c.ButtonSpecial = Button(f, "ButtonSpecial", 610, 71, 118, 25, window_text::kCreateSpecialUpdater);
  c.ButtonSpecTunnel = Button(f, "ButtonSpecTunnel", 732, 71, 74, 25, window_text::kTunnelTest);
  c.ButtonSpecTunnel->hide();
  // The tunnel button is shown only for a unit that offers one; the record's
  // button takes its place otherwise (Ctrl+H opens the record always).
  c.ButtonHistory = Button(f, "ButtonHistory", 732, 71, 74, 25, "History");
  c.ButtonAuto = Button(f, "ButtonAuto", 810, 71, 44, 25, window_text::kAuto);
  c.CheckBoxAutoUpload = Check(f, "CheckBoxAutoUpload", 616, 99, 236, 17, window_text::kAutoUpload);
  c.ButtonDownload = Button(f, "ButtonDownload", 552, 71, 54, 25, window_text::kDownload);
}

void BuildManualRow(QWidget* f, TFormControls& c) {
  c.LabelSTLD1 = Label(f, "LabelSTLD1", 277, 96, "[", kByteRowCharHeight);
  c.EditSTLDadr = Edit(f, "EditSTLDadr", 283, 97, 58, "0x00");
  c.LabelSTLD2 = Label(f, "LabelSTLD2", 342, 96, "]=", kByteRowCharHeight);
  c.EditSTLDdat = Edit(f, "EditSTLDdat", 360, 97, 36, "0x00");
  c.ButtonST = Button(f, "ButtonST", 400, 96, 24, 21, window_text::kStoreByte);
  c.ButtonLD = Button(f, "ButtonLD", 426, 96, 24, 21, window_text::kLoadByte);
  c.LabelEEinfo = Label(f, "LabelEEinfo", 466, 83, window_text::kEepromInfo, kSmallCharHeight);
  c.EditEEfrom = Edit(f, "EditEEfrom", 464, 96, 42, "0x0000");
  c.LabelEE1 = Label(f, "LabelEE1", 505, 96, "-");
  c.EditEEto = Edit(f, "EditEEto", 512, 96, 47, "0x3FFF");
  c.ButtonER = Button(f, "ButtonER", 560, 96, 25, 21, window_text::kEeRead);
  c.ButtonEW = Button(f, "ButtonEW", 585, 96, 25, 21, window_text::kEeWrite);
  QFont bold = c.ButtonEW->font();
  bold.setBold(true);
  bold.setItalic(true);
  c.ButtonEW->setFont(bold);
  // Red says it writes into the unit; a disabled one writes nothing and greys.
  SetFontColourWhileEnabled(c.ButtonEW, kRed);
  // The acceptance list of a new updater takes the step text's line, which
  // is free while no job runs: in the row of the manual controls it covered
  // the address and data fields.
  c.LabelCreateList = CentredLabel(f, "LabelCreateList", 280, 38, kInfo1Width, window_text::kCreateList, 0);
  c.LabelCreateList->hide();
}

void BuildInstructions(QWidget* f, TFormControls& c) {
  c.Label1 = Label(f, "Label1", 53, 47, window_text::kStep1, kInstructionCharHeight);
  c.Label2 = Label(f, "Label2", 55, 76, window_text::kStep2, kInstructionCharHeight);
  c.Label3 = Label(f, "Label3", 53, 105, window_text::kStep3, kInstructionCharHeight);
  c.Label4 = Label(f, "Label4", 53, 134, window_text::kStep4, kInstructionCharHeight);
  c.Label4->resize(std::max(c.Label4->width(), 90), 21);
  c.Bevel1 = Bevel(f, "Bevel1", 246, 118, 251, 2);
  c.Bevel2 = Bevel(f, "Bevel2", 495, 38, 2, 80);
  c.Bevel3 = Bevel(f, "Bevel3", 29, 37, 2, 52);
  c.Bevel4 = Bevel(f, "Bevel4", 29, 88, 20, 2);
}

void BuildGroups(QWidget* f, TFormControls& c) {
  constexpr int dy = kBelowResultBand;
  c.GroupHW = Make<QGroupBox>(f, "GroupHW", 8, 123 + dy, 844, 140);
  c.GroupHW->setTitle(window_text::kHardwareGroup);
  c.EditProcessor = GroupField(c.GroupHW, "EditProcessor", window_text::kProcessorType, 23);
  c.EditCustomer = GroupField(c.GroupHW, "EditCustomer", window_text::kCustomerVersion, 45);
  c.EditHWKey = GroupField(c.GroupHW, "EditHWKey", window_text::kHwKey, 67);
  c.EditBLlen = GroupField(c.GroupHW, "EditBLlen", window_text::kBootloaderLength, 89);
  c.EditBLver = GroupField(c.GroupHW, "EditBLver", window_text::kBootloaderVersion, 111);

  c.GroupSet = Make<QGroupBox>(f, "GroupSet", 8, 269 + dy, 844, 164);
  c.GroupSet->setTitle(window_text::kFirmwareGroup);
  c.LabelSetInfo = Make<QLabel>(c.GroupSet, "LabelSetInfo", 117, 14, 721, 24);
  c.LabelSetInfo->setText(window_text::kFirmwareInfo);
  c.LabelSetInfo->setFont(FontOfHeight(kInstructionCharHeight));
  c.LabelSetInfo->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  c.EditBoot = GroupField(c.GroupSet, "EditBoot", window_text::kBootingFlag, 42);
  c.EditSN = GroupField(c.GroupSet, "EditSN", window_text::kSerialNumber, 64);
  c.EditLastProg = GroupField(c.GroupSet, "EditLastProg", window_text::kTimeOfLastProg, 86);
  c.EditVerHex = GroupField(c.GroupSet, "EditVerHex", window_text::kTimeVerOfHex, 111);
  c.EditNote = GroupField(c.GroupSet, "EditNote", window_text::kNote, 136);
  // Greyed, the groups show the last unit after it has gone: its texts stay
  // readable on every field colour.
  for (QGroupBox* group : {c.GroupHW, c.GroupSet}) {
    QPalette palette = group->palette();
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
      palette.setColor(QPalette::Disabled, role, QColor(72, 72, 72));
    group->setPalette(palette);
  }
  c.EditNote->setFocusPolicy(Qt::StrongFocus);  // the one field of the groups the operator edits
  constexpr int kCountWidth = 60;
  c.EditNote->resize(c.EditNote->width() - kCountWidth - 4, c.EditNote->height());
  c.LabelNoteCount = Make<QLabel>(c.GroupSet, "LabelNoteCount", c.EditNote->x() + c.EditNote->width() + 4, 136,
                                  kCountWidth, 21);
  c.LabelNoteCount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // On the group's title line, right of its title.
  c.LabelRecord = Make<QLabel>(f, "LabelRecord", 200, 266 + dy, 648, 16);
  c.LabelRecord->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // The line rate on the hardware group's title line: the choice, and the
  // rate the link runs at with its reason.
  c.LabelRate = Make<QLabel>(f, "LabelRate", 150, 122 + dy, 480, 16);
  c.LabelRate->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  c.LabelSpeed = Label(f, "LabelSpeed", 640, 121 + dy, "Line rate:");
  c.ComboBoxSpeed = Make<QComboBox>(f, "ComboBoxSpeed", 698, 121 + dy, 150, 20);
}

void BuildResultPanel(QWidget* f, TFormControls& c) {
  c.PanelResult = new TResultPanel(f);
  c.PanelResult->setGeometry(8, kResultBandTop, 844, kResultBandHeight);
}

// Tab goes the way the operator works: the file, the port, Connect, Upload,
// then the rows from left to right, the line rate and the note. Hidden and
// disabled controls are passed by; the read-only fields take no Tab stop.
void SetTabOrder(const TFormControls& c) {
  QWidget* order[] = {c.EditFile,       c.CheckBoxLockFile, c.ButtonSetFile, c.ButtonSetFileExe,
                      c.ComboBoxComPort, c.ButtonConnect,   c.ButtonUpload,  c.ButtonDownload,
                      c.ButtonSpecial,  c.ButtonSpecTunnel, c.ButtonHistory, c.ButtonAuto,
                      c.CheckBoxAutoDisconnect, c.EditSTLDadr, c.EditSTLDdat, c.ButtonST,
                      c.ButtonLD,       c.EditEEfrom,       c.EditEEto,      c.ButtonER,
                      c.ButtonEW,       c.CheckBoxAutoUpload, c.ComboBoxSpeed, c.EditNote};
  for (size_t i = 1; i < std::size(order); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

}  // namespace

QString WindowFontFamily() { return QStringLiteral("Liberation Sans"); }

void SetElidedText(QLabel* label, const QString& text, Qt::TextElideMode mode) {
  constexpr int kMargin = 8;
  const QString shown = label->fontMetrics().elidedText(text, mode, label->width() - kMargin);
  label->setText(shown);
  label->setToolTip(shown == text ? QString() : text);
}

void BuildFormControls(QWidget* form, TFormControls& c) {
  form->setFont(FontOfHeight(kWindowCharHeight));
  BuildTopRows(form, c);
  BuildManualRow(form, c);
  BuildInstructions(form, c);
  BuildResultPanel(form, c);
  BuildGroups(form, c);
  SetTabOrder(c);
  // The step text and the status line lie over the bars and buttons they
  // describe; they are raised so a shown text is never hidden behind them.
  c.LabelInfo1->raise();
  c.LabelInfo->raise();
  c.LabelEEinfo->raise();
  c.LabelEE1->raise();  // the dash sits on the edge of the start field
}
