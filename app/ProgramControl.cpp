/*
 * Carries outside commands into the running program. TProgramControlHost reads a unit's status
 * from its panel when one is shown and from its status file otherwise, always writes the file, and
 * passes lock flags, indicator states and written parameters to the globals, the panels and the
 * settings window. TProgramControl hooks the port's opening and closing to take and release the
 * port lock, and sends every unit change to the control server's watchers.
 */
#include "app/ProgramControl.h"

#include <QString>
#include <filesystem>

#include "app/ControlServer.h"
#include "control/ControlPlaces.h"
#include "link/UnitChanges.h"
#include "panels/Indicator.h"
#include "panels/PanelButton.h"
#include "panels/UnitPanels.h"
#include "serial/ComPort.h"
#include "settings/Form2.h"
#include "toolkit/Exceptions.h"
#include "toolkit/Toolkit.h"
#include "widgets/Widgets.h"

#ifndef _WIN32
#include <unistd.h>
#endif

const char* const TextPortHeld = "Порт %1 занят: его использует %2.";

// A unit with a panel answers from memory, otherwise from its status file; a unit with neither
// gets zeroed values, and an error while checking for the file counts as no file.
TStatusValues TProgramControlHost::Status(int unit) {
  if (UnitPanels[unit].Panel) return UnitPanels[unit].StatusValues;
  TStatusValues values{};
  std::error_code missing;
  if (std::filesystem::exists(StatusFileName(unit), missing)) ReadStatusFile(StatusFileName(unit), values);
  return values;
}

// The file is written first, so the values are kept even for a unit without a panel; the panel's
// indicators and both switch buttons are then redrawn from them, an indicator lit only for a
// status of exactly 1, a button on for any nonzero status.
void TProgramControlHost::SetStatus(int unit, const TStatusValues& values) {
  SaveStatusValues(unit, values);
  TUnitPanel& u = UnitPanels[unit];
  if (!u.Panel) return;
  u.StatusValues = values;
  for (int n = 13; n <= IndicatorCount; ++n) {
    const bool on = u.Status(StatusPositionOfIndicator(n)) == 1;
    u.IndicatorOn[n] = on;
    u.IndicatorPressed[n] = on;
    if (u.Indicators[n]) u.Indicators[n]->SetBrushColor(on ? clLime : clRed);
  }
  for (int b = pbTitles; b <= pbAuxInput; ++b) {
    const bool on = u.Status(b == pbTitles ? spTitlesButton : spAuxButton) != 0;
    u.ButtonOn[b] = on;
    // A picture that cannot be shown leaves the button's caption; the unit has its state all the same.
    if (u.Buttons[b]) ShowSwitchButton(*u.Buttons[b], b, on);
  }
}

bool TProgramControlHost::TitlesLocked() { return ::TitlesLocked; }

bool TProgramControlHost::AuxLocked() { return ::AuxLocked; }

void TProgramControlHost::SetLocks(bool titles, bool aux) {
  ::TitlesLocked = titles;
  ::AuxLocked = aux;
}

void TProgramControlHost::ShowIndicator(int unit, int n, bool on) {
  TUnitPanel& u = UnitPanels[unit];
  if (!u.Panel || !u.Indicators[n]) return;
  u.IndicatorOn[n] = on;
  u.IndicatorPressed[n] = on;
  // A state set by command is known, so the unknown mark is cleared.
  u.IndicatorUnknown[n] = 0;
  u.Indicators[n]->ShowState(on);
}

void TProgramControlHost::ParameterWritten(int unit, uint8_t code) { settings_.ParameterChanged(unit, code); }

TProgramControl::TProgramControl(TCustomComPort& port, TControlHost& host)
    : port_(port), dataDirectory_(FullDataDirectory(".")) {
  try {
    socketPath_ = ControlSocketPath(".");
    server_ = std::make_unique<TControlServer>(host, socketPath_);
    // A server that does not listen leaves the path empty, so the lock records no socket.
    if (!server_->Listening()) socketPath_.clear();
  } catch (const std::exception&) {
    // Without a runtime folder of the user's own there is no control socket; the program serves the
    // operator all the same.
    socketPath_.clear();
  }
  OnUnitChange = [this](const TUnitChange& change) {
    if (server_) server_->Broadcast(change);
  };
  port_.OnBeforeOpen = [this](TCustomComPort*) { TakeLock(); };
  port_.OnAfterClose = [this](TCustomComPort*) { lock_.Release(); };
}

TProgramControl::~TProgramControl() {
  // The port's hooks and the global change hook are cleared before the server goes, so no callback
  // reaches a destroyed object.
  port_.OnBeforeOpen = nullptr;
  port_.OnAfterClose = nullptr;
  OnUnitChange = nullptr;
  server_.reset();
}

void TProgramControl::TakeLock() {
  TLockHolder holder;
  bool taken = true;
  try {
#ifdef _WIN32
    const long pid = 0;
#else
    const long pid = long(::getpid());
#endif
    taken = lock_.Take(port_.Port(), {"orvel-control", pid, port_.Port(), dataDirectory_, socketPath_}, holder);
  } catch (const std::exception&) {
    // A runtime folder that cannot be used takes no lock: the port opens as it would without one.
    return;
  }
  // An opening that fails after the lock was taken leaves the port to others.
  if (taken) Toolkit().Post([this] {
    if (!port_.Connected()) lock_.Release();
  });
  if (!taken) {
    // For a holder with no program name, pid 1234 and folder /srv/a, the holder text reads "другая
    // программа (pid 1234, папка /srv/a)".
    std::string who = (holder.Program.empty() ? "другая программа" : holder.Program) + " (pid " + std::to_string(holder.Pid);
    if (!holder.DataDirectory.empty()) who += ", папка " + holder.DataDirectory;
    throw Exception(QString::fromUtf8(TextPortHeld)
                        .arg(QString::fromStdString(port_.Port()), QString::fromStdString(who + ")"))
                        .toStdString());
  }
}
