/*
 * Converts a unit's saved settings to and from JSON and reads and writes them as files.
 * SettingsToJson writes the format tag, version, unit, save time and one entry per parameter,
 * adding the descriptor's four bytes only for described ones. SettingsFromJson checks the same
 * shape strictly: it refuses unknown or missing members, another format or version, unknown or
 * repeated names and out-of-range numbers. It returns the parameters sorted by node. JSON errors
 * carry their position, and ReadSettingsFile adds the path in front.
 */
#include "settings/SettingsFile.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

#include "settings/Parameters.h"
#include "toolkit/AtomicFile.h"

const char* const SettingsFormat = "orvel-unit-settings";

namespace {

// Refuses any member of `object` that `known` does not list.
void OnlyMembers(const TJson& object, std::initializer_list<std::string_view> known, const std::string& where) {
  // Each key is looked up in known, and the first unknown one is reported at its own value's
  // position.
  for (auto& [key, value] : object.AsObject(where))
    if (std::find(known.begin(), known.end(), key) == known.end())
      throw EJsonError(value.Where(), where + ": unknown member \"" + key + "\"");
}

const TJson& Member(const TJson& object, std::string_view key, const std::string& where) {
  const TJson* value = object.Find(key);
  // The error points at the enclosing object, since a missing member has no position of its own.
  if (!value) throw EJsonError(object.Where(), where + ": \"" + std::string(key) + "\" is missing");
  return *value;
}

uint8_t Byte(const TJson& object, std::string_view key, const std::string& where) {
  // The bounds 0 and 255 go to AsNumber, so the narrowing cast receives a number checked against a
  // byte's range.
  return uint8_t(Member(object, key, where).AsNumber(where + ": \"" + std::string(key) + "\"", 0, 255));
}

TSavedParameter ParameterFromJson(const TJson& entry) {
  // Checked as an object first, so an entry that is not an object fails before the name lookup.
  entry.AsObject("a parameter");
  const TJson& nameValue = Member(entry, "name", "a parameter");
  const std::string& name = nameValue.AsString("a parameter's \"name\"");
  const auto node = FindParameter(name);
  // FindParameter also accepts tree texts and any letter case, but only the exact stored Name
  // passes here. "K2.Brightness" finds the node and is still refused, so files keep the one
  // spelling SettingsToJson writes.
  if (!node || SettingsNodes()[*node].Name != name)
    throw EJsonError(nameValue.Where(), "unknown parameter \"" + name + "\"");
  const std::string where = "parameter \"" + name + "\"";
  TSavedParameter p;
  p.Node = *node;
  p.Value = Byte(entry, "value", where);
  // A switch entry may hold only name and value; any descriptor member is refused, with a note
  // that switches have none.
  if (IsSwitchKind(SettingsNodes()[*node].Kind)) {
    OnlyMembers(entry, {"name", "value"}, where + " (a switch, without a descriptor)");
    return p;
  }
  OnlyMembers(entry, {"name", "value", "min", "max", "default", "step"}, where);
  // Member throws on a missing key, so Described is set only when all four descriptor bytes are
  // present.
  p.Described = true;
  p.Minimum = Byte(entry, "min", where);
  p.Maximum = Byte(entry, "max", where);
  p.Default = Byte(entry, "default", where);
  p.Step = Byte(entry, "step", where);
  return p;
}

}  // namespace

TJson SettingsToJson(const TUnitSettings& settings) {
  TJson parameters = TJson::Array();
  for (const TSavedParameter& p : settings.Parameters) {
    TJson entry = TJson::Object();
    // The name written is the exact stored Name that ParameterFromJson requires when the file is
    // read back.
    entry.Add("name", SettingsNodes()[p.Node].Name).Add("value", int(p.Value));
    if (p.Described)
      entry.Add("min", int(p.Minimum)).Add("max", int(p.Maximum)).Add("default", int(p.Default)).Add("step", int(p.Step));
    parameters.Push(std::move(entry));
  }
  TJson json = TJson::Object();
  json.Add("format", SettingsFormat).Add("version", SettingsVersion).Add("unit", settings.Unit);
  json.Add("saved", settings.Saved).Add("parameters", std::move(parameters));
  return json;
}

TUnitSettings SettingsFromJson(const TJson& json) {
  json.AsObject("a settings file");
  OnlyMembers(json, {"format", "version", "unit", "saved", "parameters"}, "the file");
  const TJson& format = Member(json, "format", "the file");
  // The format is checked before the version, so a foreign file is named as such rather than as an
  // unknown version.
  if (format.AsString("\"format\"") != SettingsFormat)
    throw EJsonError(format.Where(), "not a settings file of ORVEL units (\"format\" is \"" + format.AsString("") +
                                         "\", not \"" + SettingsFormat + "\")");
  const TJson& version = Member(json, "version", "the file");
  if (version.AsNumber("\"version\"") != SettingsVersion)
    throw EJsonError(version.Where(), "version " + std::to_string(version.AsNumber("")) +
                                          " is not known (this program reads version " +
                                          std::to_string(SettingsVersion) + ")");
  TUnitSettings settings;
  // Unit addresses run from 1 to 255; 0 is refused.
  settings.Unit = int(Member(json, "unit", "the file").AsNumber("\"unit\"", 1, 255));
  settings.Saved = Member(json, "saved", "the file").AsString("\"saved\"");
  for (const TJson& entry : Member(json, "parameters", "the file").AsArray("\"parameters\"")) {
    TSavedParameter p = ParameterFromJson(entry);
    // A repeated node is refused at the later entry's position. Duplicates throw, so the list
    // never holds more than ParameterCount entries and this linear scan stays short.
    for (auto& earlier : settings.Parameters)
      if (earlier.Node == p.Node)
        throw EJsonError(entry.Where(), "parameter \"" + SettingsNodes()[p.Node].Name + "\" is given twice");
    settings.Parameters.push_back(p);
  }
  // Sorted by node so the result follows tree order, whatever order the file lists the parameters
  // in.
  std::sort(settings.Parameters.begin(), settings.Parameters.end(),
            [](const TSavedParameter& a, const TSavedParameter& b) { return a.Node < b.Node; });
  return settings;
}

std::string FormatSettings(const TUnitSettings& settings) { return SettingsToJson(settings).DumpReadable(); }

TUnitSettings ParseSettings(std::string_view text) {
  // Checked before parsing; the limit in the message is divided by 1024 and rounds down.
  if (text.size() > MaxSettingsFileBytes)
    throw EJsonError({}, "longer than " + std::to_string(MaxSettingsFileBytes / 1024) + " KiB: not a settings file");
  return SettingsFromJson(TJson::Parse(text));
}

TUnitSettings ReadSettingsFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EInOutError(path + ": cannot be opened for reading");
  std::string text;
  // One byte more than the limit is read, so a longer file arrives with MaxSettingsFileBytes + 1
  // bytes and ParseSettings refuses it without reading the rest. Reaching end of file sets only
  // failbit, so just bad() counts as an error, and gcount trims the buffer to what came.
  text.resize(MaxSettingsFileBytes + 1);
  in.read(text.data(), std::streamsize(text.size()));
  if (in.bad()) throw EInOutError(path + ": cannot be read");
  text.resize(size_t(in.gcount()));
  try {
    return ParseSettings(text);
  } catch (const EJsonError& e) {
    // JSON errors become general exceptions prefixed by the path; the EInOutError thrown above
    // passes through unchanged.
    throw Exception(path + ": " + e.what());
  }
}

void WriteSettingsFile(const std::string& path, const TUnitSettings& settings) {
  WriteFileReplacing(path, FormatSettings(settings));
}

std::string SettingsTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
#ifdef _WIN32
  // Both variants fill the caller's tm rather than a shared static one.
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  char text[32];
  // The format gives 20 characters plus the terminator, well inside the 32-byte buffer.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}
