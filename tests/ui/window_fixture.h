#pragma once
// The real window in tests: an offscreen Qt application, a configuration
// directory of its own per test, message boxes answered from a script, and
// the poll tick called directly instead of the 50 ms timer.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/zek_chan.h"
#include "ui/form1.h"
#include "ui/window_palette.h"

namespace fs = std::filesystem;

// Two monitors side by side for the offscreen platform.
inline const char kScreensJson[] =
    "{\"screens\":[{\"name\":\"left\",\"x\":0,\"y\":0,\"width\":1920,\"height\":1080,\"logicalDpi\":96},"
    "{\"name\":\"right\",\"x\":1920,\"y\":0,\"width\":1280,\"height\":1024,\"logicalDpi\":96}]}";

// The one application of the test process. Tests run offscreen on two
// monitors unless a test program asked for another platform first.
inline QApplication& TestApplication() {
  static QApplication* app = [] {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
      const fs::path config = fs::temp_directory_path() / ("rizavazi_screens_" + std::to_string(getpid()) + ".json");
      std::ofstream(config) << kScreensJson;
      qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str());
    }
    static int argc = 1;
    static char name[] = "rizavazi_test";
    static char* argv[] = {name, nullptr};
    auto* a = new QApplication(argc, argv);
    ApplyWindowStyle();
    return a;
  }();
  return *app;
}

struct TShownBox {
  std::string text;
  std::string caption;
  TBoxStyle style;
  // The check's own text, without what the window adds after a blank line
  // (what the check compares).
  std::string Said() const { return text.substr(0, text.find("\n\n")); }
};

// Answers the boxes in order from `answers` (No when none is left) and keeps
// what was shown.
struct TBoxScript {
  std::vector<TShownBox> shown;
  std::deque<TBoxAnswer> answers;
  TBoxAnswerer Answerer() {
    return [this](const std::string& text, const std::string& caption, TBoxStyle style) {
      shown.push_back({text, caption, style});
      if (style != TBoxStyle::WarningYesNo) return TBoxAnswer::Ok;
      if (answers.empty()) return TBoxAnswer::No;
      const TBoxAnswer a = answers.front();
      answers.pop_front();
      return a;
    };
  }
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    home = fs::temp_directory_path() / ("rizavazi_ui_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home);
    fs::create_directories(home);
    setenv("RIZAVAZI_HOME", home.c_str(), 1);
    // Socket paths are short (108 bytes): the runtime directory is not below home.
    char runtimeTemplate[] = "/tmp/rzrtXXXXXX";
    runtime = mkdtemp(runtimeTemplate);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  void TearDown() override {
    form.reset();
    fs::remove_all(home);
    fs::remove_all(runtime);
  }

  // A window as the tests drive it: no timer, no hot key, no port sharing,
  // no signal handlers unless a test turns them on.
  TFormEnvironment Environment() {
    TFormEnvironment e;
    e.core = std::make_shared<CCoreContext>();
    e.core->ports = ports;
    e.executablePath = (home / "rizavazi").string();
    e.answerBox = boxes.Answerer();
    e.sleepMs = [](int) {};
    e.startTimer = false;
    e.grabHotKey = false;
    e.portSharing = false;
    e.quitSignals = false;
    e.portSource = [this] { return std::optional<std::vector<int>>(presentPorts); };
    return e;
  }
  TForm1& Open(TFormEnvironment e) {
    form = std::make_unique<TForm1>(std::move(e));
    return *form;
  }
  TForm1& Open() { return Open(Environment()); }

  template <class T = QWidget>
  T* Control(const char* name) {
    T* w = form->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  // A label cut short to its width has its whole text in the tooltip.
  std::string Text(const char* name) {
    if (auto* e = form->findChild<QLineEdit*>(name)) return e->text().toStdString();
    if (auto* l = form->findChild<QLabel*>(name))
      return (l->toolTip().isEmpty() ? l->text() : l->toolTip()).toStdString();
    if (auto* b = form->findChild<QPushButton*>(name)) return b->text().toStdString();
    ADD_FAILURE() << "no text control " << name;
    return {};
  }

  // Ticks until `done` holds; a short real pause between ticks lets the
  // worker and the simulated unit run. False after `maxTicks`.
  bool TickUntil(const std::function<bool()>& done, int maxTicks = 3000, int pauseMs = 2) {
    for (int i = 0; i < maxTicks; ++i) {
      form->Timer1Timer();
      QCoreApplication::processEvents();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    return false;
  }
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) form->Timer1Timer();
  }

  void WriteFile(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

  // The names of the shown controls beside `w` that `w` covers in part.
  std::vector<std::string> Covered(QWidget* w) {
    std::vector<std::string> names;
    for (QObject* o : w->parentWidget()->children()) {
      auto* other = qobject_cast<QWidget*>(o);
      if (other && other != w && other->isVisible() && other->geometry().intersects(w->geometry()))
        names.push_back(other->objectName().toStdString());
    }
    return names;
  }

  fs::path home;
  fs::path runtime;
  TBoxScript boxes;
  std::vector<int> presentPorts;
  // What the window's COM numbers open (a test's virtual lines).
  std::shared_ptr<CPortOpener> ports = std::make_shared<CPortOpener>();
  std::unique_ptr<TForm1> form;
};
