/*
 * Runs a private Xvfb display for one test and drives it from outside with xdotool, xprop,
 * xwininfo and import, plus an Xlib connection with XTEST for clicks. The constructor starts Xvfb
 * and reads the display number it chose from its output. On and StartClient launch programs with
 * their environment aimed at that display. Run executes one tool and returns its output or throws.
 * The window queries are built on Run and treat a window that vanishes between two calls as
 * absent. The destructor closes the Xlib connection and then stops the server.
 */
#include "tests/support/XSession.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

// Last: Xlib defines names (Status, None) that other headers use.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace std::chrono_literals;
using namespace std::string_literals;

std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  // Without PATH a fixed pair of directories is searched. An empty entry stands for the current
  // directory.
  std::istringstream dirs(path && *path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    // Only execute permission is checked, and the first match in PATH order wins. No match gives
    // an empty string, which Required turns into an error.
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

namespace {

std::string Required(const std::string& program) {
  const std::string path = FindOnPath(program);
  if (path.empty()) throw EXSession(program + " is not installed (scripts/setup.sh installs it)");
  return path;
}

// The number Xvfb writes on its own line once it listens; -1 until then.
int DisplayNumber(const std::string& output) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line.size() < 6 && line.find_first_not_of("0123456789") == std::string::npos)
      return std::stoi(line);
  return -1;
}

}  // namespace

TXSession::TXSession(const std::string& scratch, int width, int height) : scratch_(scratch) {
  const std::string xvfb = Required("Xvfb");
  // xdotool is only checked here; Run looks each tool up again on every call.
  Required("xdotool");
  // Qt wants a private runtime directory; the test's scratch directory serves.
  runtimeDir_ = scratch_ + "/xdg-runtime";
  ::mkdir(runtimeDir_.c_str(), 0700);
  // -displayfd lets the server take the first free display itself: no race with other sessions on the
  // machine choosing the same number.
  const std::string log = scratch_ + "/xvfb.out";
  // With -displayfd 1, Xvfb writes the number it picked to standard output. That output goes to
  // xvfb.out and is read back through Output().
  server_ = std::make_unique<TChildProcess>(TChildProcess::TOptions{
      xvfb,
      {"-displayfd", "1", "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
       "-nolisten", "tcp"},
      scratch_,
      {},
      log});
  int number = -1;
  // The wait also ends when the server exits, so a failed start is reported at once instead of
  // after 30 seconds.
  WaitUntil([&] { return (number = DisplayNumber(server_->Output())) >= 0 || !server_->Running(); }, 30s);
  if (number < 0) throw EXSession("Xvfb did not come up: " + server_->Describe() + "\n" + server_->Output());
  display_ = ":" + std::to_string(number);
}

TXSession::~TXSession() {
  if (connection_) XCloseDisplay(static_cast<::Display*>(connection_));
  // A server that has already ended is not signalled.
  if (!server_ || !server_->Running()) return;
  // Ended by SIGTERM, the server removes its lock file and socket.
  server_->Signal(SIGTERM);
  server_->WaitForExit(10s);
}

TChildProcess::TOptions TXSession::On(TChildProcess::TOptions options) const {
  for (const std::string& entry : {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb"s, "XDG_RUNTIME_DIR=" + runtimeDir_}) {
    // The name keeps its '=', so clearing DISPLAY= leaves a variable such as DISPLAYX alone; each
    // of the three settings replaces any earlier value of that name.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(options.Environment, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    options.Environment.push_back(entry);
  }
  return options;
}

std::unique_ptr<TChildProcess> TXSession::StartClient(const TChildProcess::TOptions& options,
                                                      const std::function<bool()>& up,
                                                      std::chrono::milliseconds limit) {
  for (int attempt = 1;; ++attempt) {
    auto client = std::make_unique<TChildProcess>(On(options));
    WaitUntil([&] { return up() || !client->Running(); }, limit);
    // A client is restarted only if it exited and its output says it could not connect to the
    // display, for at most three starts. A client that is running, or that failed for another
    // reason, is returned for the caller to judge.
    if (client->Running() || attempt == 3 || client->Output().find("could not connect to display") == std::string::npos)
      return client;
  }
}

std::string TXSession::Run(const std::string& program, const std::vector<std::string>& arguments) {
  // Each call gets its own output file, numbered by runs_, and the file is removed once it has
  // been read.
  const std::string output = scratch_ + "/x-client-" + std::to_string(++runs_) + ".out";
  TChildProcess client({Required(program), arguments, scratch_, {"DISPLAY=" + display_}, output});
  if (!client.WaitForExit(15s)) throw EXSession(program + " did not end on " + display_);
  const std::string text = client.Output();
  ::unlink(output.c_str());
  // A tool that exits non-zero or is ended by a signal throws, with its full command line and
  // output.
  if (!client.Exited() || client.ExitCode() != 0) {
    std::string command = program;
    for (auto& a : arguments) command += " " + a;
    throw EXSession(command + ": " + client.Describe() + "\n" + text);
  }
  return text;
}

TXSession::TWindow TXSession::FindWindow(const std::string& title, std::chrono::milliseconds limit,
                                        const std::function<bool(const TGeometry&)>& accept) {
  TWindow found = 0;
  WaitUntil(
      [&] {
        for (const auto& [window, name] : VisibleWindows()) {
          if (name != title) continue;
          try {
            // Geometry runs xdotool and throws if the window is already gone. accept lets a caller
            // choose among windows that share a title, for instance by size.
            if (accept && !accept(Geometry(window))) continue;
          } catch (const EXSession&) {
            continue;  // gone meanwhile
          }
          found = window;
          return true;
        }
        return false;
      },
      limit);
  // The result stays 0 when no window matched within the limit.
  return found;
}

std::vector<std::pair<TXSession::TWindow, std::string>> TXSession::VisibleWindows() {
  std::vector<std::pair<TWindow, std::string>> windows;
  std::string ids;
  try {
    ids = Run("xdotool", {"search", "--onlyvisible", "--name", ".*"});
  } catch (const EXSession&) {
    return windows;  // xdotool fails when nothing matches
  }
  std::istringstream lines(ids);
  for (std::string id; std::getline(lines, id);) {
    // Only lines made of digits alone are taken as window ids.
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
    try {
      std::string name = Run("xdotool", {"getwindowname", id});
      // Only the trailing newline xdotool adds is stripped, so any other whitespace in a name is
      // kept.
      if (!name.empty() && name.back() == '\n') name.pop_back();
      windows.emplace_back(std::stoul(id), name);
    } catch (const EXSession&) {
      // gone meanwhile
    }
  }
  return windows;
}

std::vector<TXSession::TWindow> TXSession::ProgramWindows(int pid) {
  std::vector<TWindow> windows;
  std::string ids;
  try {
    ids = Run("xdotool", {"search", "--onlyvisible", "--pid", std::to_string(pid)});
  } catch (const EXSession&) {
    return windows;  // xdotool fails when nothing matches
  }
  std::istringstream lines(ids);
  // The ids are read word by word, so any whitespace separates them, and words that are not all
  // digits are dropped.
  for (std::string id; lines >> id;)
    if (id.find_first_not_of("0123456789") == std::string::npos) windows.push_back(std::stoul(id));
  return windows;
}

bool TXSession::IsDialog(TWindow window) {
  try {
    // The dialog type may appear anywhere in xprop's output, and an xprop failure counts as not a
    // dialog.
    return Run("xprop", {"-id", std::to_string(window), "_NET_WM_WINDOW_TYPE"}).find("_NET_WM_WINDOW_TYPE_DIALOG") !=
           std::string::npos;
  } catch (const EXSession&) {
    return false;  // gone meanwhile
  }
}

TXSession::TWindow TXSession::TakingInput(const std::vector<TWindow>& windows) {
  // Without a window manager the windows are the root's children, which xwininfo lists from the top of
  // the stack down.
  std::vector<TWindow> stack;
  std::istringstream lines(Run("xwininfo", {"-root", "-children"}));
  for (std::string line; std::getline(lines, line);) {
    const auto id = line.find("0x");
    if (id == std::string::npos || line.find('"', id) == std::string::npos) continue;
    // Parsing in base 16 stops at the first character that is not hex, so the rest of the line is
    // ignored; 0x400005 gives 4194309.
    const TWindow window = std::stoul(line.substr(id), nullptr, 16);
    if (std::find(windows.begin(), windows.end(), window) != windows.end()) stack.push_back(window);
  }
  for (TWindow window : stack) {
    try {
      if (Run("xprop", {"-id", std::to_string(window), "_NET_WM_STATE"}).find("_NET_WM_STATE_MODAL") != std::string::npos)
        return window;
    } catch (const EXSession&) {
      // gone meanwhile
    }
  }
  // When none of the given windows is modal, the topmost of them is chosen; the result is 0 when
  // none of them is a child of the root.
  return stack.empty() ? 0 : stack.front();
}

bool TXSession::Installed() {
  return !FindOnPath("Xvfb").empty() && !FindOnPath("xdotool").empty() && !FindOnPath("xprop").empty();
}

TXSession::TGeometry TXSession::Geometry(TWindow window) {
  std::istringstream lines(Run("xdotool", {"getwindowgeometry", "--shell", std::to_string(window)}));
  TGeometry g;
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    // atoi gives 0 for a value it cannot read, and keys missing from the output leave TGeometry's
    // defaults in place.
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") g.X = value;
    if (key == "Y") g.Y = value;
    if (key == "WIDTH") g.Width = value;
    if (key == "HEIGHT") g.Height = value;
  }
  return g;
}

bool TXSession::Gone(TWindow window, std::chrono::milliseconds limit) {
  // The search is repeated until the window's id is absent from it or the limit passes, and the
  // wait's outcome is returned.
  return WaitUntil(
      [&] {
        try {
          const std::string ids = Run("xdotool", {"search", "--onlyvisible", "--name", ".*"});
          return ids.find(std::to_string(window) + "\n") == std::string::npos;
        } catch (const EXSession&) {
          return true;  // nothing visible at all
        }
      },
      limit);
}

namespace {
// Xlib's own handler ends the process on an error; a window gone meanwhile is only noted.
bool xError = false;
int NoteXError(Display*, XErrorEvent*) {
  // The flag is global, so every session's connection in the process shares it; Click clears it
  // before the one call it checks.
  xError = true;
  return 0;
}
}  // namespace

int64_t TXSession::Click(TWindow window, int x, int y, int button) {
  if (!connection_) {
    connection_ = XOpenDisplay(display_.c_str());
    if (!connection_) throw EXSession("cannot connect to the X display " + display_);
    // The handler is set once, together with the connection, and Xlib applies it to the whole
    // process.
    XSetErrorHandler(NoteXError);
  }
  auto* display = static_cast<::Display*>(connection_);
  int rootX = 0, rootY = 0;
  ::Window child = 0;
  xError = false;
  // The XTEST motion below moves the pointer to a position on the root window, so the point in the
  // window is converted to root coordinates first.
  XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
  // XSync makes any error from the translation arrive now, so xError describes this call when it
  // is tested.
  XSync(display, False);
  if (xError) throw EXSession("window " + std::to_string(window) + " is gone");
  XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
  XSync(display, False);
  // The pointer arrives first and rests a moment, as a hand would: a widget takes a press only once it
  // knows the pointer is over it.
  std::this_thread::sleep_for(200ms);
  XTestFakeButtonEvent(display, unsigned(button), True, CurrentTime);
  XSync(display, False);
  std::this_thread::sleep_for(50ms);
  XTestFakeButtonEvent(display, unsigned(button), False, CurrentTime);
  XSync(display, False);
  // The time is taken after the release's XSync returns, so it is no earlier than the moment the
  // server took the release.
  return MonotonicUs();
}

// With --sync, xdotool returns only once the window has the focus.
void TXSession::Focus(TWindow window) { Run("xdotool", {"windowfocus", "--sync", std::to_string(window)}); }

void TXSession::Type(const std::string& text) { Run("xdotool", {"type", "--delay", "50", text}); }

void TXSession::Keys(const std::string& keys) {
  std::vector<std::string> arguments{"key", "--delay", "100"};
  std::istringstream words(keys);
  // The keys are split on whitespace, so "ctrl+a Return" sends two keys, 100 ms apart.
  for (std::string key; words >> key;) arguments.push_back(key);
  Run("xdotool", arguments);
}

bool TXSession::Screenshot(const std::string& file, TWindow window) {
  try {
    // Window 0 captures the whole screen through the root window. Any failure, including import
    // not being installed, returns false.
    Run("import", {"-window", window ? std::to_string(window) : "root", file});
    return true;
  } catch (const EXSession&) {
    return false;
  }
}
