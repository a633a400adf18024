#include "tests/support/OperatorRig.h"

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/Form1.h"
#include "panels/Poll.h"
#include "toolkit/Toolkit.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The main window stands at its design place; the dialogs have their design sizes, or are wider where
// the fonts at hand make a text longer than the design's width holds.
constexpr int MainLeft = 242, MainTop = 99;
struct TSize {
  int Width, Height;
};
constexpr TSize AddressDialogSize{333, 115}, ConfirmationSize{202, 79};
bool IsMain(const TXSession::TGeometry& g) { return g.X == MainLeft && g.Y == MainTop; }

// The menu's title in the menu bar, and the first panel's indicators in the main window's client area.
constexpr int MenuTitleX = 60, MenuTitleY = 8;
constexpr int PanelLeft = 80 + 2, PanelTop = 15, IndicatorSize = 22;
constexpr int RowTop[6] = {0, 60, 92, 122, 152, 182};
constexpr int SettingsButtonX = PanelLeft + 2 + 42, SettingsButtonY = PanelTop + 4 + 15;
constexpr int TitlesButtonY = PanelTop + 211 + 15;

}  // namespace

std::vector<std::string> DemoUnits(std::vector<std::string> more) {
  more.insert(more.begin(), {"--units", "3,7", "--registers", SourceDir() + "/unitsim/demo-registers.txt"});
  return more;
}

TOperatorRig::TOperatorRig() : dir_(true, false) {}

TOperatorRig::~TOperatorRig() {
  // Under a wrapper the program is not the child the process object kills.
  if (program_) KillProgram();
}

TXSession& TOperatorRig::X() {
  if (!x_) x_ = std::make_unique<TXSession>(Dir());
  return *x_;
}

// --- The simulated units ---

TChildProcess& TOperatorRig::StartSimulator(const std::vector<std::string>& args, const std::string& name) {
  const std::string run = std::to_string(++simulatorRuns_[name]);
  std::error_code ignored;
  fs::rename(TracePath(name), Dir() + "/trace" + name + "-" + run + ".jsonl", ignored);
  std::vector<std::string> arguments = args;
  arguments.insert(arguments.end(), {"--link", Tty(name), "--trace", TracePath(name), "--state",
                                     Dir() + "/units" + name + ".txt", "--monotonic-times"});
  auto& simulator = simulators_[name];
  simulator = std::make_unique<TChildProcess>(TChildProcess::TOptions{
      BinDir() + "/orvel-unitsim", arguments, Dir(), {}, Dir() + "/unitsim" + name + "-" + run + ".out"});
  // Up once its link points at the new terminal and its trace is open.
  const auto up = [&] {
    std::error_code e;
    return fs::is_symlink(Tty(name), e) && fs::exists(TracePath(name), e);
  };
  if (!WaitUntil([&] { return up() || !simulator->Running(); }, 30s) || !simulator->Running())
    throw std::runtime_error("the simulator did not come up: " + simulator->Describe() + "\n" + simulator->Output());
  return *simulator;
}

bool TOperatorRig::SimulatorRunning(const std::string& name) {
  return simulators_.count(name) && simulators_.at(name)->Running();
}

void TOperatorRig::PullSimulator(const std::string& name) { ::PullSimulator(Simulator(name), Tty(name)); }

size_t TOperatorRig::RequestsSent(const std::string& name) const {
  const auto frames = Trace(name);
  return std::count_if(frames.begin(), frames.end(), [](auto& f) { return f.FromHost && f.Kind == "frame"; });
}

TSer2net& TOperatorRig::StartServer(const std::string& name) {
  const std::string directory = Dir() + "/ser2net" + name;
  fs::create_directories(directory);
  return *(servers_[name] = std::make_unique<TSer2net>(directory, Tty(name)));
}

void TOperatorRig::WritePortFile(const std::string& port) {
  WriteFileBytes(PortFile(), port + "\r\n");
  MarkPortFile();
}

bool TOperatorRig::AwaitPollEnd(TMilliseconds limit, TBoxes boxes) {
  return Await([&] { return PortFileReplaced() || !ProgramRunning(); }, limit, boxes) && PortFileReplaced() &&
         ProgramRunning();
}

// --- The program ---

TChildProcess::TOptions TOperatorRig::ProgramOptions(std::vector<std::string> environment) const {
  // 3: message-box text selectable by mouse and keyboard. Nothing else of the look changes.
  const std::string styleSheet = Dir() + "/selectable-messages.qss";
  WriteFileBytes(styleSheet, "QMessageBox { messagebox-text-interaction-flags: 3; }\n");
  std::vector<std::string> arguments{"-stylesheet=" + styleSheet};
  arguments.insert(arguments.end(), ProgramArguments.begin(), ProgramArguments.end());
  return {BinDir() + "/orvel-control", std::move(arguments), Dir(), std::move(environment),
          Dir() + "/program-" + std::to_string(programRuns_) + ".out"};
}

TChildProcess& TOperatorRig::StartProgram(const std::vector<std::string>& wrapper) {
  ++programRuns_;
  TChildProcess::TOptions options = ProgramOptions({});
  if (!wrapper.empty()) {
    options.Arguments.insert(options.Arguments.begin(), options.Program);
    options.Arguments.insert(options.Arguments.begin(), wrapper.begin() + 1, wrapper.end());
    options.Program = wrapper.front();
  }
  mainWindow_ = 0;
  wrapped_ = !wrapper.empty();
  wrappedPid_ = -1;
  program_ = X().StartClient(options, [&] { return MainWindow(0ms) != 0; });
  return *program_;
}

TChildProcess& TOperatorRig::StartProgramOffscreen() {
  ++programRuns_;
  wrapped_ = false;
  program_ = std::make_unique<TChildProcess>(ProgramOptions({"QT_QPA_PLATFORM=offscreen"}));
  return *program_;
}

bool TOperatorRig::ProgramRunning() {
  if (!program_) return false;
  if (!wrapped_) return program_->Running();
  const pid_t own = ProgramPid();
  return own > 0 && ::kill(own, 0) == 0 && program_->Running();
}

pid_t TOperatorRig::ProgramPid() {
  if (!program_) return -1;
  if (!wrapped_) return program_->Pid();
  if (wrappedPid_ > 0) return wrappedPid_;
  // The wrapper's child, which on an overloaded machine may be a while coming.
  const std::string children =
      "/proc/" + std::to_string(program_->Pid()) + "/task/" + std::to_string(program_->Pid()) + "/children";
  WaitUntil([&] {
    std::ifstream in(children);
    pid_t pid = -1;
    if (in >> pid) wrappedPid_ = pid;
    return wrappedPid_ > 0 || !program_->Running();
  }, 30s);
  return wrappedPid_;
}

void TOperatorRig::KillProgram() {
  if (!program_) return;
  const pid_t own = ProgramPid();
  if (own > 0) ::kill(own, SIGKILL);
  program_->Signal(SIGKILL);
  program_->WaitForExit(5s);
  // Under a wrapper the program is reaped by whoever inherits it; until then its id still names it.
  if (own > 0) WaitUntil([&] { return ::kill(own, 0) != 0; }, 5s);
}

double TOperatorRig::ProgramCpuShare(TMilliseconds span) {
  const double before = ProgramCpuSeconds();
  const int64_t start = MonotonicUs();
  std::this_thread::sleep_for(span);
  return (ProgramCpuSeconds() - before) / ((MonotonicUs() - start) / 1e6);
}

long TOperatorRig::ProgramPeakKiB() {
  std::ifstream in("/proc/" + std::to_string(ProgramPid()) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

std::string TOperatorRig::ProgramThreads() {
  const pid_t pid = ProgramPid();
  if (pid <= 0) return "no program";
  if (const std::string gdb = FindOnPath("gdb"); !gdb.empty()) {
    TChildProcess attach({gdb, {"-p", std::to_string(pid), "-batch", "-ex", "thread apply all bt 15"}, Dir(), {},
                          Dir() + "/program-threads.out"});
    if (attach.WaitForExit(60s)) {
      // Only the stacks: gdb's own chatter about symbols and the attach goes.
      std::istringstream lines(attach.Output());
      std::string stacks;
      for (std::string line; std::getline(lines, line);)
        if (line.rfind("Thread ", 0) == 0 || line.rfind("#", 0) == 0) stacks += line + "\n";
      if (!stacks.empty()) return stacks;
    }
  }
  std::string states;
  std::error_code e;
  for (auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", e)) {
    std::ifstream stat(task.path() / "stat"), wchan(task.path() / "wchan");
    std::string line, channel;
    std::getline(stat, line);
    std::getline(wchan, channel);
    states += line.substr(0, line.find(')') + 4) + " in " + channel + "\n";
  }
  return states;
}

// --- Its windows ---

TOperatorRig::TWindow TOperatorRig::MainWindow(TMilliseconds limit) {
  if (!mainWindow_) mainWindow_ = X().FindWindow(ApplicationTitle, limit, IsMain);
  return mainWindow_;
}

TOperatorRig::TWindow TOperatorRig::ProgramWindow(int width, int height, TMilliseconds limit) {
  // Windows without a caption of their own carry the program's name.
  return X().FindWindow(ApplicationTitle, limit, [&](const TXSession::TGeometry& g) {
    return !IsMain(g) && g.Width >= width && g.Height == height;
  });
}

TOperatorRig::TWindow TOperatorRig::AddressDialog(TMilliseconds limit) {
  return ProgramWindow(AddressDialogSize.Width, AddressDialogSize.Height, limit);
}

TOperatorRig::TWindow TOperatorRig::Confirmation(TMilliseconds limit) {
  return ProgramWindow(ConfirmationSize.Width, ConfirmationSize.Height, limit);
}

TOperatorRig::TWindow TOperatorRig::PortDialog(TMilliseconds limit) { return X().FindWindow("Выбор Com-порта", limit); }

int TOperatorRig::MenuHeight() { return X().Geometry(MainWindow()).Height - TForm1::DesignHeight; }

std::vector<TOperatorRig::TWindow> TOperatorRig::ProgramWindows() {
  const pid_t pid = ProgramPid();
  return pid > 0 ? X().ProgramWindows(pid) : std::vector<TWindow>{};
}

std::string TOperatorRig::DescribeScreen() {
  std::string text;
  const auto mine = ProgramWindows();
  for (auto& [window, title] : X().VisibleWindows()) {
    text += "\n  " + std::to_string(window) + " \"" + title + "\"";
    try {
      const TXSession::TGeometry g = X().Geometry(window);
      text += " " + std::to_string(g.Width) + "x" + std::to_string(g.Height) + " at " + std::to_string(g.X) + "," +
              std::to_string(g.Y);
    } catch (const EXSession&) {
      // gone meanwhile
    }
    if (std::find(mine.begin(), mine.end(), window) != mine.end()) text += " (the program's)";
    if (X().IsDialog(window)) text += " (a dialog)";
  }
  return text.empty() ? " nothing" : text;
}

// --- Message boxes ---

std::vector<TOperatorRig::TWindow> TOperatorRig::MessageBoxes(pid_t program) {
  std::vector<TWindow> boxes = program > 0 ? X().ProgramWindows(program) : std::vector<TWindow>{};
  std::erase_if(boxes, [&](TWindow window) { return !X().IsDialog(window); });
  return boxes;
}

TOperatorRig::TWindow TOperatorRig::TopMessageBox() {
  const auto boxes = MessageBoxes();
  try {
    return boxes.empty() ? 0 : X().TakingInput(boxes);
  } catch (const EXSession&) {
    return 0;  // gone meanwhile
  }
}

TOperatorRig::TMessage TOperatorRig::ReadMessage(TWindow box) {
  TMessage message;
  message.Window = box;
  try {
    message.Caption = X().Run("xdotool", {"getwindowname", std::to_string(box)});
    if (!message.Caption.empty() && message.Caption.back() == '\n') message.Caption.pop_back();
    // The first line of the text begins right of the icon, at the same place in every box. The clipboard
    // is emptied first, so an earlier box's text is never taken for this one's.
    for (int attempt = 0; attempt < 3 && message.Text.empty(); ++attempt) {
      X().Run("xclip", {"-selection", "clipboard", "-i", "/dev/null"});
      X().Focus(box);
      X().Click(box, 70, 20);
      X().Keys("ctrl+a ctrl+c");
      try {
        message.Text = X().Run("xclip", {"-o", "-selection", "clipboard"});
      } catch (const EXSession&) {
        std::this_thread::sleep_for(200ms);  // not copied yet
      }
    }
  } catch (const EXSession&) {
    return {};  // gone
  }
  std::erase(message.Text, '\r');
  return message;
}

bool TOperatorRig::IsLateReplyReport(const TMessage& message) {
  // Also the report of an address where only a reply heard late was answered: a simulator starved long
  // enough answers its probe in the next address's.
  return message.Caption == "Information" &&
         (message.Text.rfind(TextUnitNotReadOne, 0) == 0 || message.Text.rfind(TextUnitsNotReadMany, 0) == 0 ||
          message.Text.rfind(TextUnitSilentOne, 0) == 0 || message.Text.rfind(TextUnitsSilentMany, 0) == 0);
}

void TOperatorRig::Answer(TWindow box) {
  try {
    X().Focus(box);
    X().Keys("Return");
  } catch (const EXSession&) {
    return;  // gone meanwhile
  }
  X().Gone(box, 5s);
}

bool TOperatorRig::TimeToLook() {
  const int64_t now = MonotonicUs();
  if (now - lastLookUs_ < 250'000) return false;
  lastLookUs_ = now;
  return true;
}

bool TOperatorRig::Watch(const std::function<bool()>& condition, TMilliseconds limit,
                         const std::function<bool(TWindow)>& box) {
  return WaitUntil(
      [&] {
        if (condition()) return true;
        if (!TimeToLook()) return false;
        const TWindow top = TopMessageBox();
        return top && box(top);
      },
      limit);
}

bool TOperatorRig::Await(const std::function<bool()>& condition, TMilliseconds limit, TBoxes boxes) {
  if (boxes == TBoxes::Leave) return WaitUntil(condition, limit);
  return Watch(condition, limit, [&](TWindow top) {
    if (boxes == TBoxes::Stop) return true;
    if (boxes == TBoxes::AnswerLate && !IsLateReplyReport(ReadMessage(top))) return false;
    Answer(top);
    ++answered_;
    return false;
  });
}

TOperatorRig::TMessage TOperatorRig::NextMessage(TMilliseconds limit) {
  TMessage next;
  Watch([&] { return next.Window != 0; }, limit, [&](TWindow top) {
    TMessage message = ReadMessage(top);
    // Nothing read: another box came up over it meanwhile and took the keys; that one is next.
    if (message.Text.empty()) return false;
    if (IsLateReplyReport(message)) {
      Answer(top);
      ++answered_;
      return false;
    }
    next = message;
    return true;
  });
  return next;
}

int TOperatorRig::DismissUntilIdle(TMilliseconds limit) {
  int answered = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    TWindow box = 0;
    if (!WaitUntil([&] { return TimeToLook() && ((box = TopMessageBox()) || ProgramWindows().size() > 1); }, 2s))
      return answered;
    if (!box) {
      std::this_thread::sleep_for(200ms);
      continue;
    }
    Answer(box);
    ++answered;
    ++answered_;
  }
  return -1;
}

// --- The pointer and the keyboard ---

int64_t TOperatorRig::OpenMenu() {
  // The window is never so narrow that the menu's title does not show.
  return X().Click(MainWindow(), MenuTitleX, MenuTitleY);
}

void TOperatorRig::CloseMenu() { X().Keys("Escape Escape"); }

void TOperatorRig::ChooseMenuEntry(int entry) {
  OpenMenu();
  std::this_thread::sleep_for(300ms);  // the popup opens
  // A menu opened by a click has no entry chosen, one opened otherwise its first; Up chooses the last
  // either way (from the first it wraps), and Down then the first. Home does nothing in a menu this short.
  std::string keys = "Up Down ";
  for (int i = 1; i < entry; ++i) keys += "Down ";
  X().Keys(keys + "Return");
}

bool TOperatorRig::Rescan() {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const size_t before = RequestsSent();
    ChooseMenuEntry(3);
    if (Await([&] { return RequestsSent() > before; }, 3s, TBoxes::Stop)) return true;
    CloseMenu();
  }
  return false;
}

TOperatorRig::TPoint TOperatorRig::IndicatorCentre(int row, int channel) {
  return {PanelLeft + IndicatorSize * (channel - 1) + IndicatorSize / 2,
          MenuHeight() + PanelTop + RowTop[row] + IndicatorSize / 2};
}

int64_t TOperatorRig::ClickIndicator(int row, int channel) {
  const TPoint centre = IndicatorCentre(row, channel);
  return X().Click(MainWindow(), centre.X, centre.Y);
}

int64_t TOperatorRig::ClickSettingsButton() {
  return X().Click(MainWindow(), SettingsButtonX, MenuHeight() + SettingsButtonY);
}

int64_t TOperatorRig::ClickTitlesButton() { return X().Click(MainWindow(), SettingsButtonX, MenuHeight() + TitlesButtonY); }

void TOperatorRig::Retype(TWindow window, int x, int y, const std::string& text) {
  X().Focus(window);
  X().Click(window, x, y);
  X().Keys("ctrl+a BackSpace");
  if (!text.empty()) X().Type(text);
}
