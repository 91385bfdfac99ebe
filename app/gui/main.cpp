// rizavazi: the operator's window.

#include <QApplication>
#include <QMessageBox>
#include <cstdio>

#include "archive/program_archive.h"
#include "archive/startup_decision.h"
#include "gui/gui_args.h"
#include "link/comm_log.h"
#include "rizavazi_version.h"
#include "ui/form1.h"
#include "ui/window_palette.h"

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
  if (args.log) CommLogSetSwitch(true);

  QApplication app(argc, argv);
  ApplyWindowStyle();

  const std::string self = OwnExecutablePath();
  const TStartupDecision decision = DecideStartup(self.c_str());
  if (decision.outcome != STARTUP_RUN) {
    QMessageBox::critical(nullptr, QString::fromLocal8Bit(decision.caption), QString::fromLocal8Bit(decision.message));
    return decision.exitCode;
  }

  TFormEnvironment environment;
  for (const std::string& p : args.parameters) environment.parameters << QString::fromLocal8Bit(p.c_str());
  environment.executablePath = self;
  environment.startMode = decision.startMode;
  environment.includedHexName = decision.includedHexName;
  environment.buildMark = decision.buildMark;
  environment.initialPort = args.port;

  try {
    TForm1 form(environment);
    form.show();
    return app.exec();
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, "rizavazi", QString::fromLocal8Bit(e.what()));
    return 1;
  }
}
