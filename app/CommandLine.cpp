/*
 * Turns the program's arguments into one TCommandLine and sets up the folder it works in.
 * ParseCommandLine reads the arguments left to right: --help and --version end the scan at once,
 * Qt's own options are stepped over for QApplication, and --data-dir or --user-data fills
 * DataDirectory. UserDataDirectory builds the per-user folder from the looked-up variables.
 * EnterDataDirectory then creates the chosen folder and moves into it.
 */
#include "app/CommandLine.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "link/BusTiming.h"

#ifdef _WIN32
#include <direct.h>
#else
#include <unistd.h>
#endif

#ifndef ORVEL_VERSION
// Used when the build defines no version, so --version still prints a line.
#define ORVEL_VERSION "unknown"
#endif

const char* const UsageText =
    "Usage: orvel-control [--data-dir DIR | --user-data] [--fast-bus] [--help] [--version]\n";

const char* const HelpText =
    "Usage: orvel-control [--data-dir DIR | --user-data] [--fast-bus] [--help] [--version]\n"
    "\n"
    "ORVEL Control: switches and settings of ORVEL video-processing units on one serial line.\n"
    "\n"
    "The program keeps the port it uses in COM.ini and each unit's titles and auxiliary-input state in\n"
    "Status<n>.log, in the folder it works in. It finds its button images in that folder's Bmp folder,\n"
    "or, when there is none, among its installed files.\n"
    "\n"
    "  --data-dir DIR   work in DIR (created when missing) instead of the current directory\n"
    "  --user-data      work in the per-user data folder, $XDG_DATA_HOME/orvel-control\n"
    "                   (~/.local/share/orvel-control when XDG_DATA_HOME is not set); the desktop\n"
    "                   entry starts the program this way\n"
    "  --fast-bus       pace the exchanges with the units by their replies instead of the fixed\n"
    "                   waits, for this run (the menu entry \"Быстрый обмен с устройствами\" keeps\n"
    "                   the choice in orvel-control.ini); the program goes back to the fixed waits\n"
    "                   by itself when a unit does not keep up\n"
    "  --help           show this text and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Qt's own options (-platform NAME, -style NAME, -stylesheet FILE, -display DISPLAY, -reverse and the\n"
    "like) are passed on to Qt.\n"
    "\n"
    "Port names: COM1 to COM256 stand for /dev/ttyS0 to /dev/ttyS255; a name beginning with / is a\n"
    "device path, such as /dev/ttyUSB0 or /dev/serial/by-id/usb-... A serial device server on the\n"
    "network is named rfc2217://HOST:PORT (Telnet with RFC 2217: the program sets the server's line to\n"
    "38400 8N1 without handshake) or tcp://HOST:PORT (the bytes alone; set the server's line yourself).\n"
    "HOST is a host name, an IPv4 address such as 192.168.1.20, or an IPv6 address in brackets, such\n"
    "as rfc2217://[fd00::5]:4001.\n";

std::string VersionText() { return std::string("orvel-control ") + ORVEL_VERSION + "\n"; }

std::string UserDataDirectory(const char* (*environment)(const char*)) {
  const char* data = environment("XDG_DATA_HOME");
  // Only an absolute XDG_DATA_HOME counts. For example, XDG_DATA_HOME=data is passed over and HOME
  // decides.
  if (data && data[0] == '/') return std::string(data) + "/orvel-control";
  const char* home = environment("HOME");
  // With HOME unset or empty the folder becomes ./.local/share/orvel-control, relative to the
  // starting directory.
  return std::string(home && *home ? home : ".") + "/.local/share/orvel-control";
}

namespace {
// Qt's own command-line options (QGuiApplication's, QApplication's and the X11 ones). Those that take a
// value take it as the next argument or after '='; Qt itself checks the value.
const char* const QtOptionsWithValue[] = {"platform", "platformpluginpath", "platformtheme", "plugin",
                                          "qmljsdebugger", "qwindowgeometry", "qwindowicon", "qwindowtitle",
                                          "style", "stylesheet", "session", "display", "geometry", "title",
                                          "name", "visual", "ncols", "cmap"};
const char* const QtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// How many arguments from `i` on are one of Qt's options: 0 when argv[i] is none of them.
int QtOptionLength(int argc, const char* const* argv, int i) {
  const std::string argument = argv[i];
  // Qt's options take a single dash; anything starting with "--" belongs to this program.
  if (argument.size() < 2 || argument[0] != '-' || argument[1] == '-') return 0;
  // With no '=', find gives npos, npos - 1 is huge, and substr takes the whole rest. For example,
  // "-style=fusion" gives "style" with the value attached, so the length is 1; "-style fusion"
  // gives 2.
  const std::string name = argument.substr(1, argument.find('=') - 1);
  const bool valueAttached = argument.find('=') != std::string::npos;
  for (const char* flag : QtFlags)
    if (!valueAttached && name == flag) return 1;
  for (const char* option : QtOptionsWithValue)
    if (name == option) return valueAttached ? 1 : (i + 1 < argc ? 2 : 0);
  return 0;
}
}  // namespace

TCommandLine ParseCommandLine(int argc, const char* const* argv, const char* (*environment)(const char*)) {
  TCommandLine line;
  // Returns a copy of `line` marked refused, so each failing check can return it directly.
  auto refuse = [&line](const std::string& why) {
    line.Action = TCommandAction::caRefuse;
    line.Error = why;
    return line;
  };
  bool placed = false;  // a data folder was named already
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // Arguments are taken in order. "--help --bogus" shows the help, while "--bogus --help" is
    // refused before --help is reached.
    if (argument == "--help" || argument == "-h") {
      line.Action = TCommandAction::caHelp;
      return line;
    }
    if (argument == "--version") {
      line.Action = TCommandAction::caVersion;
      return line;
    }
    if (const int qt = QtOptionLength(argc, argv, i)) {
      // The loop's ++i then steps past the option's separate value, if it has one.
      i += qt - 1;  // Qt's, for QApplication to take
      continue;
    }
    if (argument == FastBusOption) {
      // Giving it more than once changes nothing.
      line.FastBus = true;
      continue;
    }
    std::string directory;
    if (argument == "--user-data") {
      directory = UserDataDirectory(environment);
    } else if (argument == "--data-dir") {
      if (i + 1 >= argc) return refuse("option --data-dir needs a folder");
      directory = argv[++i];
    } else if (argument.rfind("--data-dir=", 0) == 0) {
      // 11 is the length of "--data-dir=".
      directory = argument.substr(11);
    } else {
      return refuse("unknown argument '" + argument + "'");
    }
    // This catches "--data-dir=" with nothing after it, and also "--data-dir" followed by an empty
    // argument.
    if (directory.empty()) return refuse("option --data-dir needs a folder");
    // A second folder is refused even when it names the same place as the first.
    if (placed) return refuse("only one of --data-dir and --user-data may be given");
    placed = true;
    line.DataDirectory = directory;
  }
  return line;
}

bool EnterDataDirectory(const std::string& directory, std::string& error) {
  std::error_code code;
  // With the error_code overload, an existing folder is no error. Only a real failure, such as a
  // file in the way or no permission, sets `code`.
  std::filesystem::create_directories(directory, code);
  if (code) {
    error = directory + ": " + code.message();
    return false;
  }
#ifdef _WIN32
  const int result = _chdir(directory.c_str());
#else
  // A relative folder is taken from the directory the program started in.
  const int result = chdir(directory.c_str());
#endif
  if (result != 0) {
    error = directory + ": " + std::strerror(errno);
    return false;
  }
  return true;
}
