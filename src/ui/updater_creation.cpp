// The special updater built from the window: the core builder decides, the
// window shows its boxes and status texts.

#include <QLabel>
#include <QLineEdit>

#include "archive/operator_message.h"
#include "archive/updater_builder.h"
#include "ui/form1.h"
#include "ui/window_palette.h"

namespace {

class CWindowUpdaterReport : public IUpdaterReport {
 public:
  explicit CWindowUpdaterReport(TForm1& form, QLabel* list) : form_(form), list_(list) {}
  void ShowMessageBox(const char* text, const char* caption, int icon) override {
    form_.ShowMessageBox(text, caption, icon == MESSAGE_ICON_ERROR ? TBoxStyle::ErrorOk : TBoxStyle::WarningOk);
  }
  void ClearInfo(int level) override { form_.ClearInfo(level); }
  void SetInfo(const char* text, uint32_t colour, int hold, int priority) override {
    form_.SetInfo(text, QColor::fromRgb(colour), hold, priority);
  }
  void ShowAcceptanceList(const char* list) override {
    SetElidedText(list_, QString::fromLocal8Bit(list));
    form_.Controls().LabelInfo1->hide();
    list_->show();
    list_->raise();
  }

 private:
  TForm1& form_;
  QLabel* list_;
};

}  // namespace

void TForm1::CreateUpdater() {
  TUpdaterInputs inputs;
  inputs.executablePath = env_.executablePath;
  // AUTO mode builds from the file it found and shows.
  inputs.hexPath = AutoOn() ? c_.EditFile->text().toLocal8Bit().toStdString() : settings_.firmwarePath;
  inputs.buildMark = RunStart().buildMark;
  TDeviceHead head{};
  CWindowUpdaterReport report(*this, c_.LabelCreateList);
  updaterBuild_ = ::CreateUpdater(inputs, head, report) == 0 ? TUpdaterBuild::kCreated : TUpdaterBuild::kFailed;
}
