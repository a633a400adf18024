/*
 * Runs one command straight on a serial port that no program holds. It first takes the port lock
 * under this process's pid and builds a windowless toolkit. It binds the link to the port and
 * three of its timers. It then runs the command and processes messages until the answer arrives.
 * Failures to lock, open or run come back as an ExitUnreachable answer, not an exception.
 */
#include "ctl/DirectPort.h"

#include <optional>

#include "control/PortLock.h"
#include "link/BusTiming.h"
#include "link/Link.h"
#include "link/LinkOperations.h"
#include "serial/ComPort.h"
#include "toolkit/WindowlessToolkit.h"

#ifdef _WIN32
#include <process.h>
// Gives the Windows process id under the POSIX name used below.
#define getpid _getpid
#else
#include <unistd.h>
#endif

TControlAnswer RunOnPort(const std::string& portName, const std::string& dataDirectory, const TControlCommand& command,
                         const TUnitSettings* restore, bool fastBus) {
  TControlAnswer refused;
  TPortLock lock;
  TLockHolder holder;
  try {
    // An empty socket in the lock text shows that no control socket goes with this holder.
    if (!lock.Take(portName, {"orvel-ctl", long(getpid()), portName, dataDirectory, ""}, holder)) {
      refused.Fail(ExitUnreachable, "port " + portName + " is in use by " + holder.Describe());
      return refused;
    }
  } catch (const std::exception& e) {
    refused.Fail(ExitUnreachable, std::string("port ") + portName + " cannot be locked: " + e.what());
    return refused;
  }

  TWindowlessToolkit toolkit;
  SetToolkit(&toolkit);
  std::optional<TControlAnswer> answer;
  {
    TComPort port;
    ApplyUnitLineSettings(port);
    port.SetPort(portName);
    auto timer1 = toolkit.CreateTimer(), timer2 = toolkit.CreateTimer(), timer4 = toolkit.CreateTimer();
    BindLink(port, *timer1, *timer2, *timer4);
    SetFastBus(fastBus);
    try {
      port.Open();
      TStatusFileHost host(dataDirectory);
      RunControlCommand(command, host, restore, [&](TControlAnswer a) { answer = std::move(a); });
      while (!answer) toolkit.ProcessMessages();
    } catch (const std::exception& e) {
      // Any exception from opening, the status host or the command run gets this message.
      answer = TControlAnswer{};
      answer->Fail(ExitUnreachable, "port " + portName + " cannot be opened: " + e.what());
    }
    try {
      port.Close();
    } catch (const std::exception&) {
      // A device gone away refuses the purge; the port is closed all the same.
    }
    UnbindLink();
  }
  // Runs after the port and timers leave scope and before the toolkit is unset. The lock is let go
  // only when the function returns.
  ResetLinkOperations();
  SetToolkit(nullptr);
  return *answer;
}
