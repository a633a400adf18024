#pragma once
// Where orvel-control and orvel-ctl meet: a folder of the user's own (the port locks and the control
// sockets), and the names in it. POSIX: $XDG_RUNTIME_DIR/orvel-control when XDG_RUNTIME_DIR is an absolute
// path, else /tmp/orvel-control-<uid>; made with mode 0700 when missing, and refused unless it is a
// directory (not a link) of the user's that nobody else may enter.
#include <string>

// Raises Exception saying why the folder cannot be used.
std::string RuntimeDirectory();

// The lock of a port: "port-<name>-<hash>.lock", the name being the device the port opens (a link followed,
// COM3 as /dev/ttyS2), so two names of one device share a lock.
std::string PortLockPath(const std::string& portName);
// The control socket of the program working in `dataDirectory`: "ctl-<hash of the folder's full path>.sock".
std::string ControlSocketPath(const std::string& dataDirectory);
// The folder as a full path without links, also when it does not exist yet.
std::string FullDataDirectory(const std::string& dataDirectory);
