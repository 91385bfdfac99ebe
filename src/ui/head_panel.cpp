// The unit's head as the operator sees it: the hardware and firmware groups,
// the editable note, and which manual memory operations are offered.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QCheckBox>
#include <QGroupBox>
#include <algorithm>
#include <cstring>

#include "device/ee_memory.h"
#include "device/head_texts.h"
#include "device/hw_table.h"
#include "device/start_modes.h"
#include "ui/channel_access.h"
#include "ui/form1.h"
#include "ui/window_palette.h"

namespace {

constexpr int kNoteChars = 8190;
constexpr int kUnitNoteBytes = 128;  // what the unit keeps of a note
constexpr int kNoteCutShownTicks = 80;
constexpr char kUnfinishedText[] = "UNFINISHED - UPLOAD AGAIN";

QString Text(const std::string& s) { return QString::fromLocal8Bit(s.c_str()); }

// Writes only when the text changed, so a field being read or selected by the
// operator is not reset on every tick.
void SetText(QLineEdit* edit, const QString& text) {
  if (edit->text() == text) return;
  edit->setText(text);
  edit->setCursorPosition(0);  // long texts show their beginning
}

std::string NoteText(const QLineEdit* edit) {
  std::string text = edit->text().toLocal8Bit().toStdString();
  if (text.size() > kNoteChars) text.resize(kNoteChars);
  return text;
}

}  // namespace

void TForm1::ShowHead() {
  bool live = true;
  const TDeviceHead head = DisplayedHead(live);
  // A unit kept from before is shown greyed: it is not the one on the cable.
  c_.GroupHW->setEnabled(live);
  c_.GroupSet->setEnabled(live);
  ShowHardwareGroup(head);
  ShowFirmwareGroup(head, live);
}

void TForm1::ShowHardwareGroup(const TDeviceHead& head) {
  const THeadTexts t = FormatHead(head);
  if (!t.hardwareShown) {
    for (QLineEdit* e : {c_.EditProcessor, c_.EditCustomer, c_.EditHWKey, c_.EditBLlen, c_.EditBLver})
      SetText(e, QString());
    c_.ButtonSpecTunnel->hide();
    c_.ButtonHistory->setVisible(!SpecialMode());
    return;
  }
  SetText(c_.EditProcessor, Text(t.processor));
  SetText(c_.EditCustomer, Text(t.customer));
  SetText(c_.EditHWKey, Text(t.hwKey));
  SetText(c_.EditBLlen, Text(t.blLength));
  SetText(c_.EditBLver, Text(t.blVersion));
  SetBackground(c_.EditBLlen, t.viaTunnel ? kLime : ButtonFace());
  SetBackground(c_.EditBLver, t.highSpeed ? kSkyBlue : ButtonFace());
  c_.ButtonSpecTunnel->setVisible(t.tunnelButtonShown && !SpecialMode());
  c_.ButtonSpecTunnel->setText(Text(t.tunnelButtonCaption));
  c_.ButtonHistory->setVisible(!c_.ButtonSpecTunnel->isVisibleTo(client_) && !SpecialMode());
}

void TForm1::ShowFirmwareGroup(const TDeviceHead& head, bool live) {
  const THeadTexts t = FormatHead(head);
  // A unit whose firmware is there but unfinished is never shown CORRECT.
  const bool unfinished = !SpecialMode() && FirmwareUnfinished(head, UnitRecord(head).lastUpload);
  c_.LabelSetInfo->setText(unfinished ? QString(kUnfinishedText) : Text(t.firmwareState));
  c_.LabelSetInfo->setAutoFillBackground(unfinished);
  if (unfinished) SetBackground(c_.LabelSetInfo, kRed);
  SetFontColour(c_.LabelSetInfo, unfinished ? kWhite : kFontColour);
  if (!SpecialMode()) ShowRecordLine(head);
  QWidget* fields[] = {c_.EditBoot, c_.EditSN, c_.EditLastProg, c_.EditVerHex, c_.EditNote, c_.LabelNoteCount};
  if (!t.firmwareShown) {
    for (QWidget* w : fields) w->hide();
    return;
  }
  for (QWidget* w : fields) w->show();
  SetText(c_.EditBoot, Text(t.booting));
  SetText(c_.EditSN, Text(t.serialNumber));
  // The unit keeps the programming PC's local time; the record's lines say UTC.
  const bool timeKnown = t.lastProgramming != "none" && t.lastProgramming != "error";
  SetText(c_.EditLastProg, Text(timeKnown ? t.lastProgramming + "  (local time)" : t.lastProgramming));
  SetText(c_.EditVerHex, Text(t.versionMark));
  if (!live) return ShowNoteCount();  // the note field belongs to the unit on the cable

  const TSerialNumber unitSerial = UnitSerialNumber(head);
  std::array<uint8_t, 8> serial{};
  std::memcpy(serial.data(), unitSerial.data(), serial.size());
  if (serial != note_.ownerId) {
    SetNoteToWrite(*chan_, head.noteText);
    note_.decoded = t.note;
    c_.EditNote->setText(Text(t.note));
    c_.EditNote->setReadOnly(false);
    note_.ownerId = serial;
    OnNoteChange();
  }
  // The comparison is with the note the unit holds now: once an upload has
  // written the edited note, the head read after it makes the two equal.
  note_.decoded = t.note;
  SetBackground(c_.EditNote, NoteText(c_.EditNote) == note_.decoded ? kSilver : kWhite);
  ShowNoteCount();
}

// The unit keeps 128 bytes: what goes beyond is cut off here, where the
// operator types, and the count beside the field says it was.
void TForm1::NoteEdited() {
  QString text = c_.EditNote->text();
  if (text.toLocal8Bit().size() > kUnitNoteBytes) {
    const int cursor = c_.EditNote->cursorPosition();
    while (text.toLocal8Bit().size() > kUnitNoteBytes) text.chop(1);
    c_.EditNote->setText(text);
    c_.EditNote->setCursorPosition(std::min(cursor, static_cast<int>(text.size())));
    note_.cutTicks = kNoteCutShownTicks;
  }
  OnNoteChange();
  ShowNoteCount();
}

void TForm1::ShowNoteCount() {
  const int bytes = static_cast<int>(NoteText(c_.EditNote).size());
  if (note_.cutTicks > 0) --note_.cutTicks;
  QString text = QString("%1/%2").arg(bytes).arg(kUnitNoteBytes);
  if (note_.cutTicks > 0) text = QString("cut at %1").arg(kUnitNoteBytes);
  if (c_.LabelNoteCount->text() != text) c_.LabelNoteCount->setText(text);
  SetFontColour(c_.LabelNoteCount, note_.cutTicks > 0 ? kRed : kFontColour);
}

void TForm1::OnNoteChange() {
  uint8_t note[128];
  EncodeNote(NoteText(c_.EditNote), note);
  SetNoteToWrite(*chan_, note);
  SetBackground(c_.EditNote, NoteText(c_.EditNote) == note_.decoded ? kSilver : kWhite);
}

void TForm1::RefreshManualControls() {
  if (SpecialMode() || testLevel_ == 0) {
    for (QWidget* w : std::initializer_list<QWidget*>{
             c_.ButtonDownload, c_.ButtonLD, c_.ButtonST, c_.EditSTLDadr, c_.LabelSTLD2, c_.LabelSTLD1,
             c_.EditSTLDdat, c_.ButtonAuto, c_.CheckBoxAutoUpload, c_.ButtonER, c_.ButtonEW, c_.EditEEfrom,
             c_.EditEEto, c_.LabelEE1, c_.LabelEEinfo})
      w->hide();
    settings_.autoMode = TAutoMode::kOff;
    return;
  }
  const TDeviceHead head = HeadSnapshot(*chan_);
  EvaluateMemory(head, LinkView(*chan_) == VIEW_CONNECTED, memory_);

  const bool bytes = OffersByteAccess(memory_);
  for (QWidget* w : std::initializer_list<QWidget*>{c_.ButtonLD, c_.ButtonST, c_.EditSTLDadr, c_.EditSTLDdat})
    w->setEnabled(bytes);
  SetFontColour(c_.LabelSTLD1, bytes ? kFontColour : kGrey);
  SetFontColour(c_.LabelSTLD2, bytes ? kFontColour : kGrey);

  const QString eeInfo = Text(FormatEeInfo(memory_.eeKind, memory_.eeSize));
  if (c_.LabelEEinfo->text() != eeInfo) {
    c_.LabelEEinfo->setText(eeInfo);
    c_.LabelEEinfo->adjustSize();
  }
  const bool transfer = OffersEeTransfer(memory_);
  c_.LabelEEinfo->setVisible(transfer);
  for (QWidget* w : std::initializer_list<QWidget*>{c_.ButtonER, c_.ButtonEW, c_.EditEEfrom, c_.EditEEto})
    w->setEnabled(transfer);
  SetFontColour(c_.LabelEE1, transfer ? kFontColour : kGrey);
}
