// orvel-ctl: the units' switches and settings from scripts, through the running orvel-control or on a port
// of its own.
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <thread>

#include "control/ControlPlaces.h"
#include "control/ControlProtocol.h"
#include "control/PortLock.h"
#include "ctl/ControlClient.h"
#include "ctl/CtlOptions.h"
#include "ctl/DirectPort.h"

#ifndef _WIN32
#include <csignal>
#endif

namespace {

// How long a command waits for the program's answer: its turn may come only after the operator's own
// exchanges, or after a message box the operator has yet to close.
constexpr int AnswerTimeoutMs = 300'000;
bool jsonOutput = false;

// Every error is one line: the system's texts may have several.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  std::string out;
  for (char c : text)
    if (!(c == ' ' && !out.empty() && out.back() == ' ')) out += c;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

int Finish(const TCtlOptions& options, const TControlCommand& command, TControlAnswer answer) {
  if (command.Kind == TCommandKind::ckBackup && answer.Settings) {
    if (command.File.empty()) {
      // The file itself on standard output; the report would spoil it.
      std::fputs(FormatSettings(*answer.Settings).c_str(), stdout);
      answer.Text.clear();
      answer.Json = TJson();
    } else {
      try {
        WriteSettingsFile(command.File, *answer.Settings);
        answer.Json.Add("file", command.File);
      } catch (const std::exception& e) {
        answer.Fail(ExitUnit, e.what());
      }
    }
  }
  if (options.Json && !answer.Json.IsNull()) {
    // One object per command, also when it failed: with its exit status and errors.
    TJson errors = TJson::Array();
    for (const std::string& e : answer.Errors) errors.Push(OneLine(e));
    answer.Json.Add("exit", answer.Exit).Add("errors", std::move(errors));
    std::fputs((answer.Json.Dump() + "\n").c_str(), stdout);
  } else {
    std::fputs(answer.Text.c_str(), stdout);
  }
  std::fflush(stdout);
  for (const std::string& e : answer.Errors) std::fprintf(stderr, "orvel-ctl: %s\n", OneLine(e).c_str());
  return answer.Exit;
}

int Refuse(int exit, const std::string& error) {
  // A script asking for JSON gets its one object also when nothing ran.
  if (jsonOutput) {
    TJson json = TJson::Object();
    json.Add("exit", exit).Add("errors", TJson::Array().Push(OneLine(error)));
    std::fputs((json.Dump() + "\n").c_str(), stdout);
  }
  std::fprintf(stderr, "orvel-ctl: %s\n", OneLine(error).c_str());
  return exit;
}

// Through the running program on `socket`; `watch` goes on until the program or the reader goes.
int Through(const std::string& socket, const TCtlOptions& options, const TControlCommand& command,
            const TControlRequest& request, const std::string& noProgram) {
  // A program busy with as many clients as it serves at once is asked again for a while.
  for (int attempt = 0;; ++attempt) {
    TControlClient client;
    std::string error;
    if (!client.Connect(socket, error)) return Refuse(ExitUnreachable, noProgram + " (" + error + ")");
    std::string line;
    try {
      client.SendLine(FormatControlRequest(request));
      if (!client.ReadLine(line, AnswerTimeoutMs)) {
        if (client.TimedOut())
          return Refuse(ExitUnreachable, "no answer from the program within " + std::to_string(AnswerTimeoutMs / 1000) +
                                             " s (its queue is held, perhaps by a message box the operator has not "
                                             "closed); the command is dropped unless it had begun");
        return Refuse(ExitUnreachable, "the program closed the connection without an answer");
      }
      TControlAnswer answer = ParseControlAnswer(line);
      if (answer.Exit == ExitUnreachable && !answer.Errors.empty() && answer.Errors[0].rfind(BusyRefusal, 0) == 0 &&
          attempt < 100) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + 10 * attempt));
        continue;
      }
      if (command.Kind != TCommandKind::ckWatch || answer.Exit != ExitDone) return Finish(options, command, answer);
      while (client.ReadLine(line)) {
        std::fputs((line + "\n").c_str(), stdout);
        if (std::fflush(stdout) != 0) return ExitDone;  // the reader has gone
      }
      return Refuse(ExitUnreachable, "the program has ended");
    } catch (const std::exception& e) {
      return Refuse(ExitUnreachable, std::string("the program's answer: ") + e.what());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
  std::signal(SIGPIPE, SIG_IGN);
#endif
  TCtlOptions options;
  TControlCommand command;
  TControlRequest request;
  try {
    options = ParseCtlOptions(argc, argv, [](const char* name) -> const char* { return std::getenv(name); });
    jsonOutput = options.Json;
    if (options.Help) {
      std::fputs(CtlHelpText, stdout);
      return ExitDone;
    }
    if (options.Version) {
      std::fputs(CtlVersionText().c_str(), stdout);
      return ExitDone;
    }
    command = ParseControlCommand(options.Words);
    request.Words = options.Words;
    if (command.Kind == TCommandKind::ckRestore) request.Settings = ReadSettingsFile(command.File);
  } catch (const EUsageError& e) {
    return Refuse(ExitUsage, std::string(e.what()) + " (orvel-ctl --help tells more)");
  } catch (const std::exception& e) {
    return Refuse(ExitUsage, e.what());
  }
  if (!command.NeedsBus()) return Finish(options, command, AnswerWithoutBus(command));

  try {
    if (!options.Port.empty()) {
      if (const auto holder = TPortLock::Holder(options.Port)) {
        if (holder->Socket.empty())
          return Refuse(ExitUnreachable, "port " + options.Port + " is in use by " + holder->Describe());
        return Through(holder->Socket, options, command, request,
                       "port " + options.Port + " is held by " + holder->Describe() + ", which does not answer");
      }
      if (command.Kind == TCommandKind::ckWatch)
        return Refuse(ExitUnreachable, "watch needs a running orvel-control; none holds port " + options.Port);
      const TUnitSettings* restore = request.Settings ? &*request.Settings : nullptr;
      return Finish(options, command, RunOnPort(options.Port, options.DataDirectory, command, restore, options.FastBus));
    }
    const std::string folder = FullDataDirectory(options.DataDirectory);
    return Through(ControlSocketPath(options.DataDirectory), options, command, request,
                   "no orvel-control works in " + folder +
                       "; give --data-dir or --user-data for the folder it works in, or --port NAME");
  } catch (const std::exception& e) {
    return Refuse(ExitUnreachable, e.what());
  }
}
