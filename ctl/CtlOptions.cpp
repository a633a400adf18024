/*
 * Turns the command-line tool's arguments into TCtlOptions, and holds its help and version texts.
 * Options may stand anywhere among the words. A value comes either as the next argument or after
 * "=". Every other argument is kept in order in Words for the command parser. This includes a lone
 * "-" and --channels in either form. Mistakes are thrown as EUsageError as soon as they are met.
 */
#include "ctl/CtlOptions.h"

#include "app/CommandLine.h"
#include "control/ControlCommand.h"
#include "link/BusTiming.h"

#ifndef ORVEL_VERSION
// Used when the build defines no version.
#define ORVEL_VERSION "unknown"
#endif

const char* const CtlHelpText =
    "Usage: orvel-ctl [--port NAME] [--data-dir DIR | --user-data] [--json] [--fast-bus] COMMAND [ARGUMENT...]\n"
    "\n"
    "Switches and settings of ORVEL units from scripts: through the running orvel-control that works in\n"
    "the data folder (or holds the port NAME), or on the port NAME itself when no program holds it.\n"
    "\n"
    "Commands:\n"
    "  scan                          poll addresses 1 to 16 and list the units with their 20 indicators\n"
    "  get UNIT                      read a unit's indicators\n"
    "  set UNIT CHANNEL ROW on|off   switch one indicator as a click does (CHANNEL K1..K4;\n"
    "                                ROW bars, logo1, logo2, titles, aux)\n"
    "  titles UNIT on|off [--channels K1,K3]\n"
    "                                the titles button; --channels first makes those channels the\n"
    "                                titles selection (kept in Status<n>.log), not while titles are on\n"
    "  aux UNIT on|off [--channels K1,K3]\n"
    "                                the auxiliary-input button, likewise\n"
    "  params                        list the parameter names\n"
    "  param UNIT NAME [VALUE | + | - | default]\n"
    "                                read a parameter with its range, or set it as the settings window\n"
    "                                does; a VALUE outside the unit's range is refused\n"
    "  backup UNIT [FILE]            the unit's 35 parameters as a settings file (standard output\n"
    "                                without FILE)\n"
    "  restore UNIT FILE             write a settings file's parameters into a unit: only those that\n"
    "                                differ, each read back and reported\n"
    "  watch                         one JSON line per change anyone makes, until stopped\n"
    "                                (needs a running orvel-control)\n"
    "\n"
    "Options:\n"
    "  --port NAME      the port: the running orvel-control that holds it, or the port itself\n"
    "  --data-dir DIR   the data folder (COM.ini, Status<n>.log) instead of the current directory\n"
    "  --user-data      the per-user data folder, $XDG_DATA_HOME/orvel-control\n"
    "  --json           the answer as one JSON object\n"
    "  --fast-bus       on a port no program holds: pace the requests by the units' replies, back to\n"
    "                   the units' own timing after a missed reply (a running orvel-control keeps\n"
    "                   its own choice)\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 done; 1 a unit did not answer or refused; 2 usage (unknown command, unit, channel,\n"
    "row or parameter; a value out of range); 3 the port or the running program could not be reached.\n";

std::string CtlVersionText() { return std::string("orvel-ctl ") + ORVEL_VERSION + "\n"; }

TCtlOptions ParseCtlOptions(int argc, const char* const* argv, const char* (*environment)(const char*)) {
  TCtlOptions o;
  // --data-dir and --user-data share one slot, so giving either twice, even with the same folder,
  // is refused. An empty folder is refused too. For --user-data, that empty case shows the
  // --data-dir message.
  bool placed = false;
  auto place = [&](const std::string& directory) {
    if (directory.empty()) throw EUsageError("--data-dir needs a folder");
    if (placed) throw EUsageError("only one of --data-dir and --user-data may be given");
    placed = true;
    o.DataDirectory = directory;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Consumes the next argument whatever it is, so "--port --json" takes "--json" as the port
    // name.
    auto value = [&](const char* option) {
      if (i + 1 >= argc) throw EUsageError(std::string(option) + " needs a value");
      return std::string(argv[++i]);
    };
    // Help and version only set flags, and parsing goes on, so a later bad option still throws.
    if (a == "--help" || a == "-h") {
      o.Help = true;
    } else if (a == "--version") {
      o.Version = true;
    } else if (a == "--json") {
      o.Json = true;
    } else if (a == FastBusOption) {
      o.FastBus = true;
    } else if (a == "--port" || a.rfind("--port=", 0) == 0) {
      if (!o.Port.empty()) throw EUsageError("--port is given twice");
      // substr(7) drops "--port=", so "--port=" alone leaves an empty name and is refused on the
      // next line.
      o.Port = a == "--port" ? value("--port") : a.substr(7);
      if (o.Port.empty()) throw EUsageError("--port needs a port name");
    } else if (a == "--data-dir") {
      place(value("--data-dir"));
    } else if (a.rfind("--data-dir=", 0) == 0) {
      // substr(11) drops "--data-dir=", and an empty remainder is refused in `place`.
      place(a.substr(11));
    } else if (a == "--user-data") {
      place(UserDataDirectory(environment));
    } else if (a.size() > 1 && a[0] == '-' && a != "--channels" && a.rfind("--channels=", 0) != 0) {
      throw EUsageError("unknown option '" + a + "'");
    } else {
      o.Words.push_back(a);
    }
  }
  return o;
}
