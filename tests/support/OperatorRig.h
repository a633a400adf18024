#pragma once
// The operator rig: the real programs as an operator meets them, for the end-to-end tests, the fault
// trials and the benchmark tools alike. Each rig has a working directory of its own (with the button
// images) and, at its first use, a private X display (TXSession, the X server driver below it):
// orvel-unitsim on pseudo-terminals, ser2net in front of one if wanted, and orvel-control on the display,
// worked with the pointer and the keyboard as a hand works them and watched from outside only: its
// windows, the simulators' wire traces, the files, the processes' CPU time and memory.
//
//   TOperatorRig rig;
//   rig.StartSimulator();               // units 3 and 7 on rig.Tty()
//   rig.WritePortFile(rig.Tty());
//   rig.StartProgram();                 // up once its main window shows
//   rig.AwaitPollEnd();                 // the poll found units and replaced "COM.ini"
//   rig.ClickIndicator(1, 1);           // K1's colour bars of the first panel
//   rig.Trace();                        // what went over the line
//
// How the rig tells the program's windows apart (there is no window manager, so every window stands at
// its own place, in its own size): the main window carries the program's name at its design place; the
// message boxes are its only dialog windows; the other windows go by their captions or design sizes.
// Whatever looks for boxes while it waits looks no more than four times a second: a look runs X clients,
// and a busy machine's CPU is better left to the programs.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/Ser2net.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TraceFile.h"
#include "tests/support/XSession.h"

using TMilliseconds = std::chrono::milliseconds;

// The simulator's units 3 and 7 with the demo's registers, and `more` of its options.
std::vector<std::string> DemoUnits(std::vector<std::string> more = {});

// What a wait does with a message box that comes up meanwhile.
enum class TBoxes {
  Stop,         // ends the wait, which then returns true; the box stays
  Leave,        // leaves it standing, and waits on
  Answer,       // presses its OK (counted in BoxesAnswered()), and waits on
  AnswerLate,   // answers a poll's report of registers it could not read or of an address answered only by a
                // late reply (a simulator starved by a busy machine answers after the program's wait, and the
                // program rightly says so), leaves any other
};

class TOperatorRig {
 public:
  using TWindow = TXSession::TWindow;
  // How long the rig waits for a window by default: Qt's start on a display can take a minute when both
  // cores are overloaded.
  static constexpr TMilliseconds Patience{60'000};

  TOperatorRig();
  // Kills whatever still runs, so a failed test leaves nothing behind.
  ~TOperatorRig();
  TOperatorRig(const TOperatorRig&) = delete;
  TOperatorRig& operator=(const TOperatorRig&) = delete;

  const std::string& Dir() const { return dir_.Path(); }
  // The display, started at the first use; raises EXSession when Xvfb or xdotool is missing.
  TXSession& X();
  bool HasX() const { return x_ != nullptr; }

  // --- The simulated units ---
  // orvel-unitsim with `args` on the link Tty(name), its trace TracePath(name) in times of MonotonicUs(),
  // its state at exit in units<name>.txt, its output in unitsim<name>-<n>.out; returned once its link and
  // trace are there (raises std::runtime_error when it does not come up). Started again under the same
  // name it writes a new trace; the earlier one is kept as trace<name>-<n>.jsonl.
  TChildProcess& StartSimulator(const std::vector<std::string>& args = DemoUnits(), const std::string& name = "");
  TChildProcess& Simulator(const std::string& name = "") { return *simulators_.at(name); }
  bool SimulatorRunning(const std::string& name = "");
  // Ends it as an adapter is pulled (see PullSimulator in ChildProcess.h).
  void PullSimulator(const std::string& name = "");
  std::string Tty(const std::string& name = "") const { return Dir() + "/tty" + name; }
  std::string TracePath(const std::string& name = "") const { return Dir() + "/trace" + name + ".jsonl"; }
  std::vector<TTracedFrame> Trace(const std::string& name = "") const { return ReadTrace(TracePath(name)); }
  // Whole frames the program has sent to the simulator running now.
  size_t RequestsSent(const std::string& name = "") const;

  // ser2net in front of the simulator's terminal, its files in server<name>/; Up() tells whether it came up.
  TSer2net& StartServer(const std::string& name = "");
  TSer2net& Server(const std::string& name = "") { return *servers_.at(name); }
  bool HasServer(const std::string& name = "") const { return servers_.count(name) != 0; }

  // --- "COM.ini" ---
  std::string PortFile() const { return Dir() + "/COM.ini"; }
  // Writes `port` as the program writes it, and marks it.
  void WritePortFile(const std::string& port);
  // A poll that found units replaces the file as its last step: mark, then watch.
  void MarkPortFile() { portFileMark_ = Inode(PortFile()); }
  bool PortFileReplaced() const { return Inode(PortFile()) != portFileMark_; }
  // Waits until the poll has replaced the marked file or the program has ended; true for the former.
  bool AwaitPollEnd(TMilliseconds limit = Patience, TBoxes boxes = TBoxes::AnswerLate);

  // --- The program ---
  // orvel-control in Dir() on the display, up once its main window shows (or it has ended). Message
  // boxes are started with selectable text, so ReadMessage can copy it. `wrapper` runs it under another
  // program (strace, say); ProgramPid() is then the program's own process, found as the wrapper's child.
  TChildProcess& StartProgram(const std::vector<std::string>& wrapper = {});
  // The same on Qt's offscreen platform, for a test that works no window; returned at once.
  TChildProcess& StartProgramOffscreen();
  // Arguments for the program's command line (--fast-bus, say), from its next start on.
  std::vector<std::string> ProgramArguments;
  // How the rig starts the program (`environment` added), in Dir() and writing its output to the next
  // run's file; a test that starts another one elsewhere changes the folder and the output file, and puts
  // it on the display with X().On().
  TChildProcess::TOptions ProgramOptions(std::vector<std::string> environment = {}) const;
  TChildProcess& Program() { return *program_; }
  bool ProgramRunning();
  pid_t ProgramPid();
  void KillProgram();
  double ProgramCpuSeconds() { return ProcessCpuSeconds(ProgramPid()); }
  // The CPU the program uses over `span`, as seconds of CPU per second.
  double ProgramCpuShare(TMilliseconds span);
  // The most memory the program has held, in KiB (VmHWM); -1 when it is gone.
  long ProgramPeakKiB();
  // What each of its threads is doing: their stacks where gdb is installed, else their states.
  std::string ProgramThreads();

  // --- Its windows ---
  TWindow MainWindow(TMilliseconds limit = Patience);
  TWindow AddressDialog(TMilliseconds limit = Patience);
  TWindow Confirmation(TMilliseconds limit = Patience);
  TWindow PortDialog(TMilliseconds limit = Patience);
  int MainWidth() { return X().Geometry(MainWindow()).Width; }
  // What the main window is taller than its design height by: its menu bar, above the client area.
  int MenuHeight();
  // Its visible windows, whatever their titles, oldest first.
  std::vector<TWindow> ProgramWindows();
  // The windows on the screen with their titles, sizes and places, for a failure's message.
  std::string DescribeScreen();

  // --- Message boxes ---
  std::vector<TWindow> MessageBoxes() { return MessageBoxes(ProgramPid()); }
  // Those of another program on the display (one the test started with ProgramOptions, say).
  std::vector<TWindow> MessageBoxes(pid_t program);
  // The box that takes the keys now, or 0: of boxes opened one over another only the top one does,
  // unless another is modal and it is not (the notice of a lost port is not).
  TWindow TopMessageBox();
  struct TMessage {
    TWindow Window = 0;
    std::string Caption;
    std::string Text;  // lines separated by LF
  };
  // A box's caption and text, the text copied as an operator copies it (select all, copy); an empty
  // text when it is gone or another box came up over it.
  TMessage ReadMessage(TWindow box);
  static bool IsLateReplyReport(const TMessage& message);
  // The next box and what it says, answering meanwhile the reports TBoxes::AnswerLate answers; Window is
  // 0 when none came within `limit`.
  TMessage NextMessage(TMilliseconds limit = Patience);
  // Its OK from the keyboard; waits a moment for it to go.
  void Answer(TWindow box);
  // Waits up to `limit` until `condition` holds, doing with the boxes that come up meanwhile as `boxes`
  // says; true when the condition held (or a box stopped the wait).
  bool Await(const std::function<bool()>& condition, TMilliseconds limit = Patience,
             TBoxes boxes = TBoxes::AnswerLate);
  // Answers every box, the top one first, until the program shows its main window alone and stays so
  // for two seconds (the poll window is up while a poll runs); how many there were, -1 when it did not
  // come to rest within `limit`.
  int DismissUntilIdle(TMilliseconds limit = TMilliseconds(120'000));
  // The boxes the rig has answered on its own while it waited (Await, NextMessage, DismissUntilIdle).
  int BoxesAnswered() const { return answered_; }

  // --- The pointer and the keyboard ---
  // Opens the main window's only menu, "Общие настройки", with the pointer; returns the click's release
  // (MonotonicUs()).
  int64_t OpenMenu();
  // Closes an opened menu (and its submenu) from the keyboard.
  void CloseMenu();
  // The menu's entry at `entry` from the top (1 "Выбор Com-порта", 2 "Задать адрес устройства", 3
  // "Добавить устройство в систему", ...), chosen with the keyboard from the opened menu.
  void ChooseMenuEntry(int entry);
  // "Добавить устройство в систему", again if a busy machine let the keys go elsewhere; true once the
  // poll has sent a request (or a box has come up instead).
  bool Rescan();
  struct TPoint {
    int X = 0, Y = 0;
  };
  // The middle of the indicator in `row` (1 colour bars .. 5 auxiliary input) and `channel` (1..4) of the
  // first panel, in the main window.
  TPoint IndicatorCentre(int row, int channel);
  // A left click there; returns the release's MonotonicUs().
  int64_t ClickIndicator(int row, int channel);
  // A left click on the first panel's settings button ("№ 3" for unit 3); returns as ClickIndicator.
  int64_t ClickSettingsButton();
  // The same on its titles button.
  int64_t ClickTitlesButton();
  int64_t Click(TWindow window, int x, int y) { return X().Click(window, x, y); }
  // Replaces the text of the field that takes a click at (x, y) with `text`.
  void Retype(TWindow window, int x, int y, const std::string& text);

 private:
  TWindow ProgramWindow(int width, int height, TMilliseconds limit);
  // Waits as Await does, giving each box that takes the keys to `box`, which returns true to end the wait.
  bool Watch(const std::function<bool()>& condition, TMilliseconds limit, const std::function<bool(TWindow)>& box);
  // True no more than four times a second.
  bool TimeToLook();

  TScratchDirectory dir_;
  std::unique_ptr<TXSession> x_;
  std::map<std::string, std::unique_ptr<TChildProcess>> simulators_;
  std::map<std::string, int> simulatorRuns_;
  std::map<std::string, std::unique_ptr<TSer2net>> servers_;
  std::unique_ptr<TChildProcess> program_;
  int programRuns_ = 0;
  bool wrapped_ = false;
  pid_t wrappedPid_ = -1;
  TWindow mainWindow_ = 0;
  ino_t portFileMark_ = 0;
  int answered_ = 0;
  int64_t lastLookUs_ = 0;
};
