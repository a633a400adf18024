#pragma once
// orvel-ctl's command line: its own options anywhere among the words, the rest the command.
#include <string>
#include <vector>

struct TCtlOptions {
  bool Help = false;
  bool Version = false;
  bool Json = false;
  bool FastBus = false;       // pace by the replies on a port of its own
  std::string Port;           // empty: find the running program by its data folder
  std::string DataDirectory;  // empty: the current directory
  std::vector<std::string> Words;
};

// Raises EUsageError. `environment` looks up a variable (XDG_DATA_HOME, HOME).
TCtlOptions ParseCtlOptions(int argc, const char* const* argv, const char* (*environment)(const char*));

extern const char* const CtlHelpText;
std::string CtlVersionText();
