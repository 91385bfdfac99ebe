// The window on a screen smaller than its design (800 x 600): it stays within
// the screen, and every control it shows can be scrolled into view, before
// and after a head read gives it its full height. Own test program: the
// screen of the offscreen platform is chosen once per process.

#include <QAbstractButton>
#include <QScreen>
#include <QScrollArea>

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

TEST_F(SmallScreen, EveryControlCanBeBroughtIntoView) {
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
    ASSERT_NE(view, nullptr) << "nothing lets the operator reach what lies beyond the screen";
    std::vector<QWidget*> controls;
    for (QWidget* w : form->findChildren<QAbstractButton*>()) controls.push_back(w);
    for (QWidget* w : form->findChildren<QLineEdit*>()) controls.push_back(w);
    QWidget* client = view->widget();
    int seen = 0;
    for (QWidget* w : controls) {
      // The groups lie below the compact window: they are not part of it.
      if (!w->isVisible() || !client->rect().intersects(QRect(w->mapTo(client, QPoint(0, 0)), w->size()))) continue;
      ++seen;
      view->ensureWidgetVisible(w, 0, 0);
      QCoreApplication::processEvents();
      const QRect shown(w->mapTo(view->viewport(), QPoint(0, 0)), w->size());
      EXPECT_TRUE(view->viewport()->rect().contains(shown))
          << state << ": " << w->objectName().toStdString() << " cannot be brought into view";
    }
    EXPECT_GT(seen, 10) << state;
  };
  check("closed");
  ASSERT_TRUE(ConnectAndReadHead());
  EXPECT_EQ(Control("Client")->size(), QSize(862, 438)) << "the design keeps its size";
  check("after the head read");
}

}  // namespace
