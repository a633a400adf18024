#pragma once
// Commands from outside in the running program: what they find and leave in the panels and the settings
// window (TProgramControlHost), and, in the program itself, the port's lock and the control socket
// (TProgramControl).
#include <memory>
#include <string>

#include "control/ControlRun.h"
#include "control/PortLock.h"

class TControlServer;
class TCustomComPort;
class TForm2;

// The panels hold a unit's titles and auxiliary-input state while it has one (its status file otherwise),
// and show what a command changed as a click would have.
class TProgramControlHost : public TControlHost {
 public:
  explicit TProgramControlHost(TForm2& settings) : settings_(settings) {}
  TStatusValues Status(int unit) override;
  void SetStatus(int unit, const TStatusValues& values) override;
  bool TitlesLocked() override;
  bool AuxLocked() override;
  void SetLocks(bool titles, bool aux) override;
  void ShowIndicator(int unit, int indicator, bool on) override;
  void ParameterWritten(int unit, uint8_t code) override;

 private:
  TForm2& settings_;
};

// The refusal of a port another program holds.
extern const char* const TextPortHeld;  // %1 the port, %2 the holder

class TProgramControl {
 public:
  // Takes the port's lock whenever it opens (and lets it go when it closes), and listens on the control
  // socket of the working directory, whose commands go to `host`. Watchers hear of every change.
  TProgramControl(TCustomComPort& port, TControlHost& host);
  ~TProgramControl();
  TControlServer* Server() { return server_.get(); }

 private:
  void TakeLock();
  TCustomComPort& port_;
  TPortLock lock_;
  std::string dataDirectory_;
  std::string socketPath_;
  std::unique_ptr<TControlServer> server_;
};
