#pragma once
// orvel-ctl on a port of its own: the port's lock, the port opened with the units' line settings, the link
// on a toolkit without windows, the command run, the port closed.
#include <string>

#include "control/ControlRun.h"

TControlAnswer RunOnPort(const std::string& portName, const std::string& dataDirectory, const TControlCommand& command,
                         const TUnitSettings* restore, bool fastBus = false);
