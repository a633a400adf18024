#pragma once
// A unit's settings as a file: JSON in the form
//   {"format": "orvel-unit-settings", "version": 1, "unit": 3, "saved": "2026-12-11T18:00:00Z",
//    "parameters": [{"name": "K2.brightness", "value": 6, "min": 0, "max": 10, "default": 4, "step": 2}, ...]}
// one entry per parameter the unit answered for, in the tree's order; an adjustable value carries its
// descriptor, a switch only its value. Written whole or not at all; read strictly: anything else (another
// format or version, an unknown or repeated parameter or member, a byte out of range) is refused with where
// it stands.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/Json.h"

struct TSavedParameter {
  int Node = 0;  // its node in the settings tree
  uint8_t Value = 0;
  bool Described = false;  // adjustable values only
  uint8_t Minimum = 0, Maximum = 0, Default = 0, Step = 0;
  bool operator==(const TSavedParameter&) const = default;
};

struct TUnitSettings {
  int Unit = 0;
  std::string Saved;  // when, UTC, as 2026-12-11T18:00:00Z
  std::vector<TSavedParameter> Parameters;  // in the tree's order
  bool operator==(const TUnitSettings&) const = default;
};

extern const char* const SettingsFormat;  // "orvel-unit-settings"
constexpr int SettingsVersion = 1;
// A longer file is refused unread: 35 parameters take about 3 KiB.
constexpr size_t MaxSettingsFileBytes = 256 * 1024;

TJson SettingsToJson(const TUnitSettings& settings);
// Raises EJsonError at the value that is wrong.
TUnitSettings SettingsFromJson(const TJson& json);

std::string FormatSettings(const TUnitSettings& settings);
TUnitSettings ParseSettings(std::string_view text);

// The file: a content error raises Exception naming the file, then where in it ("unit3.json: line 7, column
// 20: ..."); EInOutError when it cannot be read or written. Writing replaces the file only once the new one is whole.
TUnitSettings ReadSettingsFile(const std::string& path);
void WriteSettingsFile(const std::string& path, const TUnitSettings& settings);

// Now, as the files write it.
std::string SettingsTimeNow();
