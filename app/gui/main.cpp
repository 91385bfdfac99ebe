// rizavazi: the operator's window.

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "archive/core_context.h"
#include "archive/program_archive.h"
#include "gui/gui_args.h"
#include "gui/gui_platform.h"
#include "link/comm_log.h"
#include "rizavazi_version.h"
#include "ui/form1.h"
#include "ui/window_palette.h"

namespace {

// An X11 or Wayland display, or a platform the caller chose.
bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

QtMessageHandler qtMessages = nullptr;

void PassOnMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (!QuietStartNotice(message.toStdString())) qtMessages(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  const TGuiArgs args = ParseGuiArgs(arguments);
  if (args.help || !args.error.empty()) {
    if (!args.error.empty()) std::fprintf(stderr, "rizavazi: %s\n", args.error.c_str());
    std::fputs(kGuiUsage, args.error.empty() ? stdout : stderr);
    return args.error.empty() ? 0 : 64;
  }
  if (args.version) {
    std::printf("rizavazi %s\n", RIZAVAZI_VERSION);
    return 0;
  }

  // /UPLOADER_CREATE runs from scripts too. Without a display Qt would abort,
  // so the window then runs offscreen; where no operator can see a box, the
  // builder's messages go to stderr and the exit status tells the outcome.
  const bool buildsUpdater = !args.parameters.empty() && args.parameters[0] == "/UPLOADER_CREATE";
  if (buildsUpdater && !HasDisplay()) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (const std::string platform = NativePlatform(Environment); !platform.empty())
    qputenv("QT_QPA_PLATFORM", platform.c_str());
  qtMessages = qInstallMessageHandler(PassOnMessage);
  QApplication app(argc, argv);
  ApplyWindowStyle();
  const bool unseen = QGuiApplication::platformName() == QLatin1String("offscreen") ||
                      QGuiApplication::platformName() == QLatin1String("minimal");

  const std::string self = OwnExecutablePath();
  auto core = std::make_shared<CCoreContext>();
  const TStartupDecision decision = StartFromOwnFile(*core, self.c_str());
  if (decision.outcome != STARTUP_RUN) {
    if (unseen) {
      std::fprintf(stderr, "rizavazi: %s\n", decision.message.c_str());
      return decision.exitCode;
    }
    QMessageBox::critical(nullptr, QString::fromLocal8Bit(decision.caption), QString::fromLocal8Bit(decision.message.c_str()));
    return decision.exitCode;
  }

  TFormEnvironment environment;
  for (const std::string& p : args.parameters) environment.parameters << QString::fromLocal8Bit(p.c_str());
  environment.executablePath = self;
  if (args.log || CommLogWantedByEnvironment()) {
    core->commLog = std::make_shared<CCommLogFile>();
    // Opened now rather than at the first byte on the line, so that a log
    // that cannot be written is said at the start, once, and not missed.
    if (!core->commLog->Open()) {
      const std::string reason = std::strerror(errno);
      std::error_code error;
      std::fprintf(stderr, "rizavazi: %s: the communication log log.log cannot be written in %s (%s)\n",
                   args.log ? "--log" : "RIZAVAZI_LOG=1", std::filesystem::current_path(error).c_str(), reason.c_str());
    }
  }
  environment.core = core;
  environment.initialPort = args.port;
  if (buildsUpdater && unseen) {
    environment.answerBox = [](const std::string& text, const std::string& caption, TBoxStyle style) {
      std::fprintf(stderr, "rizavazi: %s: %s\n", caption.c_str(), text.c_str());
      return style == TBoxStyle::WarningYesNo ? TBoxAnswer::No : TBoxAnswer::Ok;
    };
    environment.grabHotKey = false;
    environment.portSharing = false;
  }

  try {
    TForm1 form(environment);
    form.show();
    const int status = app.exec();
    if (buildsUpdater && form.UpdaterBuild() != TUpdaterBuild::kCreated) {
      // The status line's last word on the build (the boxes said theirs).
      if (unseen && !form.InfoText().empty()) std::fprintf(stderr, "rizavazi: %s\n", form.InfoText().c_str());
      return 1;
    }
    return status;
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, "rizavazi", QString::fromLocal8Bit(e.what()));
    return 1;
  }
}
