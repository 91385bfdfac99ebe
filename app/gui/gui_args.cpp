/*
 * Reads the window's command line in one pass. It takes out the switches for help, version, the
 * communication log and the starting port, and keeps every other word, in order, as the window's
 * parameters. A bad --port stops parsing and sets the error. kGuiUsage is the text printed for
 * help.
 */
#include "gui/gui_args.h"

#include "host/com_ports.h"

const char kGuiUsage[] =
    "usage: rizavazi [--port N] [--log] [/EXEDIR DIR | /UPLOADER_CREATE HEXFILE]\n"
    "\n"
    "The operator's window: connect to a unit on a COM port, read its head,\n"
    "upload and download firmware. F11 starts an upload: from anywhere on an X11\n"
    "desktop; on Wayland (where the window runs natively) while the window has\n"
    "the focus, and from anywhere where the desktop's GlobalShortcuts portal\n"
    "binds it. The window says which holds.\n"
    "\n"
    "  --port N           start with port COMn chosen (N or COMn)\n"
    "  --log              write the communication log (log.log in the current directory)\n"
    "  --help             this text\n"
    "  --version          the program's version\n"
    "  /EXEDIR DIR        the download and firmware dialogs start in DIR\n"
    "  /UPLOADER_CREATE HEXFILE\n"
    "                     build a special updater from HEXFILE and end\n"
    "\n"
    "A special updater is a copy of the program that built it with the firmware\n"
    "appended. Built here (/UPLOADER_CREATE or \"Create special updater\") it is a\n"
    "window updater: started, it shows one big button that connects, uploads its\n"
    "firmware to every unit that answers, repeats a failed upload and disconnects\n"
    "after success. 'rizavazi-cli updater' builds a command-line updater instead.\n"
    "\n"
    "Settings are kept in <config>/_Rarivaze RIZAVAZI_v2.2.ini; <config> is\n"
    "$RIZAVAZI_HOME, else $XDG_CONFIG_HOME/rizavazi, else ~/.config/rizavazi.\n";

// A flag seen twice is harmless, and a later --port replaces an earlier one.
TGuiArgs ParseGuiArgs(const std::vector<std::string>& arguments) {
  TGuiArgs args;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a == "--help" || a == "-h") {
      args.help = true;
    } else if (a == "--version") {
      args.version = true;
    } else if (a == "--log") {
      args.log = true;
    } else if (a == "--port") {
      char path[256];
      // The word after --port must exist, and ParsePortName must return a positive number for it.
      // Otherwise parsing stops at once, keeping the flags already seen, and the rest of the line
      // is not read.
      if (i + 1 >= arguments.size() || ParsePortName(arguments[i + 1].c_str(), path, sizeof path) <= 0) {
        args.error = "--port needs a COM number 1..255 (N or COMn)";
        return args;
      }
      // The value is parsed a second time to keep its result, and ++i consumes it so it is not
      // taken as a parameter. The path buffer is not kept.
      args.port = ParsePortName(arguments[++i].c_str(), path, sizeof path);
    } else {
      // Every other word is passed on unchanged, including unknown options, so "/EXEDIR DIR" gives
      // two parameters, in that order.
      args.parameters.push_back(a);
    }
  }
  return args;
}
