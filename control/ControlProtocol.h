#pragma once
// The control socket's protocol: one JSON object per line, UTF-8, each way.
//   request:  {"command": ["set", "3", "K1", "logo2", "on"]}
//             restore carries the file's settings, read by orvel-ctl: {"command": [...], "settings": {...}}
//   answer:   {"exit": 0, "errors": ["..."], "text": "...", "answer": {...}}, and backup's "settings": {...}
//   watch:    the answer {"exit": 0, "watching": true}, then one line per change until the client goes:
//             {"unit": 3, "what": "indicator", "channel": "K1", "row": "logo2", "on": true, "by": "operator"}
//             {"unit": 3, "what": "titles", "on": false, "by": "orvel-ctl"}        (also "aux")
//             {"unit": 3, "what": "parameter", "name": "K2.brightness", "value": 125, "by": "operator"}
// A request longer than MaxRequestBytes, or that is not such an object, is answered with exit 2 and its
// reason, and the connection is closed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/ControlRun.h"
#include "link/UnitChanges.h"

constexpr size_t MaxRequestBytes = 16 * 1024;
constexpr size_t MaxRequestWords = 16;
constexpr size_t MaxWordBytes = 1024;

struct TControlRequest {
  std::vector<std::string> Words;
  std::optional<TUnitSettings> Settings;
};

// Raises EJsonError (not such an object) or EUsageError (too long, too many words).
TControlRequest ParseControlRequest(std::string_view line);
std::string FormatControlRequest(const TControlRequest& request);  // without the newline

std::string FormatControlAnswer(const TControlAnswer& answer);
// Raises EJsonError.
TControlAnswer ParseControlAnswer(std::string_view line);

// How the refusal of a client beyond the program's limit begins (orvel-ctl asks again a while later).
extern const char* const BusyRefusal;
// A refusal before any command ran: too many clients, a line too long, not a request.
std::string FormatRefusal(int exit, const std::string& error);

std::string FormatUnitChange(const TUnitChange& change);
