// The window on a screen smaller than its design (800 x 600), before and
// after a head read. Own test program: the screen of the offscreen platform
// is chosen once per process.

#include <QAbstractButton>
#include <QComboBox>
#include <QScreen>
#include <QScrollArea>
#include <QTableWidget>

#include "ui/history_dialog.h"
#include "window_unit_fixture.h"

namespace {

const bool kSmallScreen = [] {
  const fs::path config = fs::temp_directory_path() / ("rizavazi_small_" + std::to_string(getpid()) + ".json");
  std::ofstream(config) << "{\"screens\":[{\"name\":\"small\",\"x\":0,\"y\":0,\"width\":800,\"height\":600,"
                           "\"logicalDpi\":96}]}";
  qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str());
  return true;
}();

using SmallScreen = WindowOnUnit;

// The window on 800 x 600: within the screen, no sideways scrolling (the
// client is as wide as the view), every shown control whole within that
// width and reachable by scrolling down, and the controls that moved for the
// narrow screen clear of each other; History fits the screen as well.
TEST_F(SmallScreen, TheWindowFitsTheWidthAndEveryControlCanBeReached) {
  ASSERT_TRUE(kSmallScreen);
  WriteFile(home / "test_tavrel.txt", "LAMP_QUIVER\n");
  StartUnit("m328");
  Open(UnitEnvironment());
  form->show();
  QCoreApplication::processEvents();
  const QRect screen = form->screen()->availableGeometry();
  ASSERT_EQ(screen.size(), QSize(800, 600));

  const auto check = [&](const std::string& state) {
    QCoreApplication::processEvents();
    const QRect frame = form->frameGeometry();
    EXPECT_TRUE(screen.contains(frame)) << state << ": the window stands at " << frame.x() << "," << frame.y()
                                        << " and is " << frame.width() << " x " << frame.height();
    auto* view = form->findChild<QScrollArea*>();
    ASSERT_NE(view, nullptr);
    QWidget* client = view->widget();
    EXPECT_LE(client->width(), view->viewport()->width()) << state << ": the window scrolls sideways";
    std::vector<QWidget*> controls;
    for (QWidget* w : form->findChildren<QAbstractButton*>()) controls.push_back(w);
    for (QWidget* w : form->findChildren<QLineEdit*>()) controls.push_back(w);
    for (QWidget* w : form->findChildren<QComboBox*>()) controls.push_back(w);
    int seen = 0;
    for (QWidget* w : controls) {
      if (!w->isVisible() || w->window() != form.get()) continue;
      ++seen;
      const QRect inClient(w->mapTo(client, QPoint(0, 0)), w->size());
      EXPECT_TRUE(inClient.left() >= 0 && inClient.right() < client->width())
          << state << ": " << w->objectName().toStdString() << " is cut at the window's edge";
      view->ensureWidgetVisible(w, 0, 0);
      QCoreApplication::processEvents();
      const QRect shown(w->mapTo(view->viewport(), QPoint(0, 0)), w->size());
      EXPECT_TRUE(view->viewport()->rect().contains(shown))
          << state << ": " << w->objectName().toStdString() << " cannot be brought into view";
    }
    EXPECT_GT(seen, 30) << state;
    for (const char* name : {"ButtonHistory", "ButtonAuto", "CheckBoxAutoUpload", "PanelResult", "ButtonSetFile",
                             "ButtonSetFileExe", "CheckBoxLockFile", "ButtonSpecial"})
      EXPECT_EQ(Covered(Control(name)), std::vector<std::string>{}) << state << ": " << name;
  };
  check("closed");
  ASSERT_TRUE(ConnectAndReadHead());
  check("after the head read");

  form->OpenHistory();
  QCoreApplication::processEvents();
  QWidget* history = form->History();
  ASSERT_NE(history, nullptr);
  const QRect historyFrame = history->frameGeometry();
  EXPECT_TRUE(screen.contains(historyFrame)) << "History stands at " << historyFrame.x() << "," << historyFrame.y()
                                             << " and is " << historyFrame.width() << " x " << historyFrame.height();
  auto* table = history->findChild<QTableWidget*>("HistoryTable");
  ASSERT_NE(table, nullptr);
  int columns = 0;
  for (int c = 0; c < table->columnCount(); ++c) columns += table->columnWidth(c);
  EXPECT_LE(columns, table->viewport()->width()) << "the table scrolls sideways";
  for (const char* name : {"HistoryExport", "HistoryClose", "HistoryResetShift"}) {
    QWidget* button = history->findChild<QWidget*>(name);
    ASSERT_NE(button, nullptr) << name;
    EXPECT_TRUE(history->rect().contains(QRect(button->mapTo(history, QPoint(0, 0)), button->size()))) << name;
  }
}

}  // namespace
