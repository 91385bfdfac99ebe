// The window on a Wayland desktop: a headless compositor (weston) and a
// private session bus of the test's own, the window on Qt's Wayland platform.
// It opens, connects to a simulated unit (zeksim) behind a pseudo-terminal,
// and F11 pressed in the window starts an upload; with no portal on the bus
// it says that F11 works in the window only. Where the desktop's
// GlobalShortcuts portal answers (a stand-in served on the bus by the test),
// the window binds F11 through it and a press from anywhere starts an upload.

#include <sys/stat.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QFile>
#include <QLibraryInfo>
#include <QPushButton>
#include <QWindow>
#include <QtTest/QTest>
#include <future>

#include "cli/shortcuts_portal_probe.h"
#include "image/hex_file.h"
#include "link/virtual_line.h"
#include "tests/support/child_process.h"
#include "tests/support/wait_for.h"
#include "tests/support/zeksim_process.h"
#include "ui/channel_access.h"
#include "ui/hot_key.h"
#include "window_fixture.h"

namespace {

constexpr char kPortalService[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kShortcutsInterface[] = "org.freedesktop.portal.GlobalShortcuts";

// One shortcut as the portal gives it back.
struct TBoundShortcut {
  QString id;
  QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& argument, const TBoundShortcut& shortcut) {
  argument.beginStructure();
  argument << shortcut.id << shortcut.properties;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, TBoundShortcut& shortcut) {
  argument.beginStructure();
  argument >> shortcut.id >> shortcut.properties;
  argument.endStructure();
  return argument;
}

}  // namespace

Q_DECLARE_METATYPE(TBoundShortcut)
Q_DECLARE_METATYPE(QList<TBoundShortcut>)

namespace {

// The desktop's GlobalShortcuts portal as a program sees it on the session
// bus: sessions are created, shortcuts bound (their trigger is the one
// preferred), each request answered with a Response signal on its request
// path, and Activated sent when the test presses the key.
class CFakeShortcutsPortal : public QDBusVirtualObject {
 public:
  explicit CFakeShortcutsPortal(QDBusConnection bus) : bus_(std::move(bus)) {
    qDBusRegisterMetaType<TBoundShortcut>();
    qDBusRegisterMetaType<QList<TBoundShortcut>>();
  }

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") && message.member() == "Get") {
      connection.send(message.createReply(QVariant::fromValue(QDBusVariant(uint(1)))));
      return true;
    }
    if (message.interface() != QLatin1String(kShortcutsInterface)) return false;
    const QList<QVariant> args = message.arguments();
    if (message.member() == "CreateSession") {
      const QVariantMap options = qdbus_cast<QVariantMap>(args.value(0));
      session_ = QStringLiteral("%1/session/%2/%3")
                     .arg(QLatin1String(kPortalPath), Sender(message),
                          options.value(QStringLiteral("session_handle_token")).toString());
      Respond(message, options, {{QStringLiteral("session_handle"), session_}});
      return true;
    }
    if (message.member() == "BindShortcuts") {
      QList<TBoundShortcut> asked;
      args.value(1).value<QDBusArgument>() >> asked;
      QList<TBoundShortcut> bound;
      for (const TBoundShortcut& s : asked) {
        asked_.push_back(s);
        bound.push_back({s.id,
                         {{QStringLiteral("description"), s.properties.value(QStringLiteral("description"))},
                          {QStringLiteral("trigger_description"),
                           s.properties.value(QStringLiteral("preferred_trigger"))}}});
      }
      Respond(message, qdbus_cast<QVariantMap>(args.value(3)),
              {{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}});
      return true;
    }
    return false;
  }

  // The user presses the bound key, whichever window has the focus.
  void Press(const QString& id) {
    QDBusMessage signal = QDBusMessage::createSignal(kPortalPath, kShortcutsInterface, QStringLiteral("Activated"));
    signal << QVariant::fromValue(QDBusObjectPath(session_)) << id << qulonglong(0) << QVariantMap();
    bus_.send(signal);
  }

  const std::vector<TBoundShortcut>& Asked() const { return asked_; }
  const QString& Session() const { return session_; }

 private:
  static QString Sender(const QDBusMessage& message) {
    QString sender = message.service().mid(1);
    return sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  }
  // Replies with the request's path, then answers on it.
  void Respond(const QDBusMessage& message, const QVariantMap& options, const QVariantMap& results) {
    const QString request = QStringLiteral("%1/request/%2/%3")
                                .arg(QLatin1String(kPortalPath), Sender(message),
                                     options.value(QStringLiteral("handle_token")).toString());
    bus_.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    QDBusMessage response =
        QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
    response << uint(0) << results;
    bus_.send(response);
  }

  QDBusConnection bus_;
  QString session_;
  std::vector<TBoundShortcut> asked_;
};

// A headless compositor and a session bus for the whole test process: Qt's
// one application stays connected to both until the process ends (it would
// end the process at once if the compositor went first), and so do they.
struct TTestDesktop {
  std::string directory;  // their runtime directory: sockets, weston's lock
  bool up = false;
};

const TTestDesktop& Desktop() {
  static const TTestDesktop desktop = [] {
    TTestDesktop d;
    char directoryTemplate[] = "/tmp/rzwlXXXXXX";
    d.directory = mkdtemp(directoryTemplate);
    chmod(d.directory.c_str(), 0700);
    Spawn({"weston", "--backend=headless-backend.so", "--socket=wayland-rizavazi", "--idle-time=0"},
          {{"XDG_RUNTIME_DIR", d.directory}}, true);
    Spawn({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + d.directory + "/bus"}, {}, true);
    d.up = WaitFor([&] {
      return fs::exists(d.directory + "/wayland-rizavazi") && fs::exists(d.directory + "/bus");
    }, 10000);
    static const std::string removeAtExit = d.directory;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(removeAtExit, ignored);
    });
    return d;
  }();
  return desktop;
}

class WaylandWindow : public WindowTest {
 protected:
  static constexpr int kCom = 233;

  void SetUp() override {
    const QString plugin =
        QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms/libqwayland-generic.so");
    for (const char* tool : {"weston", "dbus-daemon"})
      if (!OnPath(tool))
        GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs weston and dbus-daemon): the window is "
                     << "not tested on Wayland here";
    if (!QFile::exists(plugin)) GTEST_SKIP() << "Qt's Wayland platform is not installed (qt6-wayland)";
    ASSERT_TRUE(Desktop().up) << "weston and the session bus started";
    // The whole path: the runtime directory the window gets below is another.
    setenv("WAYLAND_DISPLAY", (Desktop().directory + "/wayland-rizavazi").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + Desktop().directory + "/bus").c_str(), 1);
    unsetenv("DISPLAY");
    qputenv("QT_QPA_PLATFORM", "wayland");
    WindowTest::SetUp();
    ASSERT_EQ(QGuiApplication::platformName().toStdString(), "wayland");
  }
  void TearDown() override {
    form.reset();
    if (portalBus_) portalBus_->unregisterObject(kPortalPath);
    ports->UnregisterPort(kCom);
    if (!home.empty()) WindowTest::TearDown();
  }

  // The window with F11 as an operator has it, on port kCom, the firmware chosen.
  void OpenOnDesktop(std::function<void(TFormEnvironment&)> adjust = nullptr) {
    const fs::path firmware = home / "261212a_holmet2_v81.hex";
    THexFile file(0x800);
    for (uint32_t a = 0; a < 0x800; ++a) file.data[a] = static_cast<uint8_t>(a * 7 + 3);
    ASSERT_EQ(file.StoreHex(firmware), 0) << file.errorText;
    presentPorts = {kCom};
    TFormEnvironment e = Environment();
    e.grabHotKey = true;
    e.initialPort = kCom;
    if (adjust) adjust(e);
    Open(e);
    Control<QLineEdit>("EditFile")->setText(QString::fromStdString(firmware.string()));
    form->show();
    ASSERT_TRUE(WaitFor([&] {
      QCoreApplication::processEvents();
      return form->windowHandle() && form->windowHandle()->isExposed();
    }, 10000)) << "the compositor shows the window";
  }

  // What the window says F11 can do, once it knows.
  std::string ScopeOnceAnswered() {
    WaitFor([&] {
      QCoreApplication::processEvents();
      return Control<QPushButton>("ButtonUpload")->toolTip().indexOf(QStringLiteral("asked")) < 0;
    }, 10000);
    return Control<QPushButton>("ButtonUpload")->toolTip().toStdString();
  }

  // Serves the stand-in portal on the session bus; the window asks it when it opens.
  CFakeShortcutsPortal& ServePortal() {
    portalBus_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("portal")));
    EXPECT_TRUE(portalBus_->isConnected());
    portal_ = std::make_unique<CFakeShortcutsPortal>(*portalBus_);
    EXPECT_TRUE(portalBus_->registerVirtualObject(kPortalPath, portal_.get()));
    EXPECT_TRUE(portalBus_->registerService(kPortalService));
    return *portal_;
  }

  std::unique_ptr<QDBusConnection> portalBus_;
  std::unique_ptr<CFakeShortcutsPortal> portal_;
};

TEST_F(WaylandWindow, OpensConnectsToZeksimAndF11InTheWindowStartsAnUpload) {
  TZeksimProcess sim(home, kCom, {"--preset", "m328"});
  ASSERT_TRUE(sim.Serving());
  OpenOnDesktop();
  const std::string windowOnly = "F11 works in this window only (the desktop offers no global shortcut)";
  EXPECT_EQ(ScopeOnceAnswered(), windowOnly) << "no portal on this desktop's bus";
  EXPECT_EQ(Text("LabelInfo"), "F11 works in this window only");
  // The doctor finds the same: a bus, but no portal on it.
  const TPortalAnswer none = AskShortcutsPortal();
  EXPECT_FALSE(none.answers);
  EXPECT_NE(none.why.find("org.freedesktop.portal.Desktop"), std::string::npos) << none.why;

  Control<QPushButton>("ButtonConnect")->click();
  ASSERT_TRUE(TickUntil([&] { return Text("LabelInfo").rfind("Ignition connected", 0) == 0; }, 3000, 3))
      << Text("LabelInfo");
  ASSERT_EQ(form->UploadRequest(), TRequest::kNone);

  // As the compositor delivers a key to the window that has the focus.
  QTest::keyClick(form->windowHandle(), Qt::Key_F11);
  EXPECT_EQ(form->UploadRequest(), TRequest::kWaiting) << "F11 in the window starts an upload";
  EXPECT_TRUE(TickUntil([&] { return Text("LabelInfo") == "HEX succesfully uploaded"; }, 6000, 3))
      << Text("LabelInfo");
  // Another key is the window's as before.
  QTest::keyClick(form->windowHandle(), Qt::Key_F10);
  EXPECT_EQ(form->UploadRequest(), TRequest::kNone);
}

TEST_F(WaylandWindow, WhereTheDesktopsPortalAnswersF11StartsAnUploadFromAnywhere) {
  CFakeShortcutsPortal& portal = ServePortal();
  // The doctor asks the same portal (and blocks for its answer, which this
  // thread serves meanwhile).
  auto doctor = std::async(std::launch::async, AskShortcutsPortal);
  ASSERT_TRUE(WaitFor([&] {
    QCoreApplication::processEvents();
    return doctor.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  }, 10000));
  const TPortalAnswer answer = doctor.get();
  EXPECT_TRUE(answer.answers) << answer.why;
  EXPECT_EQ(answer.version, 1u);

  auto line = std::make_shared<CVirtualLine>();
  ports->RegisterVirtualLine(kCom, line);
  OpenOnDesktop();
  EXPECT_EQ(ScopeOnceAnswered(), "F11 starts an upload from anywhere on the desktop (desktop shortcut: F11)");
  ASSERT_EQ(portal.Asked().size(), 1u);
  EXPECT_EQ(portal.Asked()[0].id.toStdString(), "upload");
  EXPECT_EQ(portal.Asked()[0].properties.value("preferred_trigger").toString().toStdString(), "F11");

  portal.Press(QStringLiteral("upload"));
  EXPECT_TRUE(WaitFor([&] {
    QCoreApplication::processEvents();
    return form->UploadRequest() == TRequest::kWaiting;
  }, 5000)) << "the desktop's press reached the window";
  EXPECT_EQ(LinkView(form->Channel()), VIEW_WAITING) << "the upload connects first";
}

// A press the desktop reports through the portal and also delivers to the
// focused window is one press: an updater's second press would disconnect.
TEST_F(WaylandWindow, OnePressThroughThePortalAndInTheWindowCountsOnce) {
  CFakeShortcutsPortal& portal = ServePortal();
  QWidget window;
  window.resize(200, 100);
  window.show();
  ASSERT_TRUE(WaitFor([&] {
    QCoreApplication::processEvents();
    return window.windowHandle() && window.windowHandle()->isExposed();
  }, 10000));
  int64_t now = 1000;
  int presses = 0;
  std::string scope;
  CUploadHotKey key(
      &window, [&] { ++presses; }, [&](THotKeyGrab grab, const std::string& trigger) { scope = HotKeyScopeText(grab, trigger); },
      [&] { return now; });
  ASSERT_TRUE(WaitFor([&] {
    QCoreApplication::processEvents();
    return key.Grab() != THotKeyGrab::PortalAsked;
  }, 10000));
  ASSERT_EQ(key.Grab(), THotKeyGrab::Portal) << scope;
  EXPECT_TRUE(key.Global());

  portal.Press(QStringLiteral("upload"));
  ASSERT_TRUE(WaitFor([&] {
    QCoreApplication::processEvents();
    return presses == 1;
  }, 5000));
  QTest::keyClick(window.windowHandle(), Qt::Key_F11);
  EXPECT_EQ(presses, 1) << "the same press, delivered twice";
  now += 1000;
  QTest::keyClick(window.windowHandle(), Qt::Key_F11);
  EXPECT_EQ(presses, 2) << "a second press a second later";
  portal.Press(QStringLiteral("another"));
  QTest::keyClick(window.windowHandle(), Qt::Key_F11, Qt::ShiftModifier);
  for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(presses, 2) << "another shortcut, or F11 with a modifier, is not the upload's";
}

}  // namespace
