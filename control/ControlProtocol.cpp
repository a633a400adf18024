/*
 * Converts control-socket requests and answers to and from one-line JSON, and formats the change
 * notices sent to watching clients. Request parsing enforces the size limits and rejects unknown
 * members, so only one fixed shape gets through. Settings cross in both directions through
 * SettingsToJson and SettingsFromJson. FormatRefusal uses the ordinary answer format, so a refused
 * client reads it with ParseControlAnswer like any other answer.
 */
#include "control/ControlProtocol.h"

#include "control/ControlCommand.h"
#include "link/RegisterMap.h"
#include "settings/Parameters.h"

const char* const BusyRefusal = "the program serves";

TControlRequest ParseControlRequest(std::string_view line) {
  // The length is checked before parsing, so an oversized line is never parsed; the message states
  // the limit in KiB, i.e. 16.
  if (line.size() > MaxRequestBytes)
    throw EUsageError("the request is longer than " + std::to_string(MaxRequestBytes / 1024) + " KiB");
  const TJson json = TJson::Parse(line);
  // AsObject raises unless the top level is an object; any member other than command and settings
  // is an error at that member's position.
  for (auto& [key, value] : json.AsObject("a request"))
    if (key != "command" && key != "settings") throw EJsonError(value.Where(), "unknown member \"" + key + "\"");
  const TJson* command = json.Find("command");
  if (!command) throw EJsonError(json.Where(), "a request needs its \"command\"");
  TControlRequest request;
  const auto& words = command->AsArray("\"command\"");
  // The word count is checked before any word is copied; each word must be a JSON string of at
  // most MaxWordBytes bytes.
  if (words.size() > MaxRequestWords)
    throw EUsageError("a command of more than " + std::to_string(MaxRequestWords) + " words");
  for (const TJson& word : words) {
    request.Words.push_back(word.AsString("a word of the command"));
    if (request.Words.back().size() > MaxWordBytes) throw EUsageError("a word of the command is too long");
  }
  // When settings is absent, Settings stays empty.
  if (const TJson* settings = json.Find("settings")) request.Settings = SettingsFromJson(*settings);
  return request;
}

std::string FormatControlRequest(const TControlRequest& request) {
  TJson words = TJson::Array();
  for (auto& w : request.Words) words.Push(w);
  TJson json = TJson::Object();
  json.Add("command", std::move(words));
  if (request.Settings) json.Add("settings", SettingsToJson(*request.Settings));
  return json.Dump();
}

std::string FormatControlAnswer(const TControlAnswer& answer) {
  TJson errors = TJson::Array();
  for (auto& e : answer.Errors) errors.Push(e);
  TJson json = TJson::Object();
  // All four members are written even when empty, because ParseControlAnswer demands each of them;
  // settings is added only when the answer holds some.
  json.Add("exit", answer.Exit).Add("errors", std::move(errors)).Add("text", answer.Text).Add("answer", answer.Json);
  if (answer.Settings) json.Add("settings", SettingsToJson(*answer.Settings));
  return json.Dump();
}

TControlAnswer ParseControlAnswer(std::string_view line) {
  const TJson json = TJson::Parse(line);
  // The result is discarded: the call only raises when the line is not an object.
  json.AsObject("an answer");
  TControlAnswer answer;
  // Looks up a required member and raises, naming it, when it is absent.
  auto member = [&](const char* key) -> const TJson& {
    const TJson* value = json.Find(key);
    if (!value) throw EJsonError(json.Where(), std::string("an answer needs its \"") + key + "\"");
    return *value;
  };
  // exit must be a number from 0 to 255, the range of a process exit status.
  answer.Exit = int(member("exit").AsNumber("\"exit\"", 0, 255));
  for (const TJson& e : member("errors").AsArray("\"errors\"")) answer.Errors.push_back(e.AsString("an error"));
  answer.Text = member("text").AsString("\"text\"");
  answer.Json = member("answer");
  if (const TJson* settings = json.Find("settings")) answer.Settings = SettingsFromJson(*settings);
  return answer;
}

std::string FormatRefusal(int exit, const std::string& error) {
  TControlAnswer answer;
  // On a fresh answer, Fail sets Exit only for a ranked status (1, 2 or 3); any other value leaves
  // Exit at 0 but still records the error.
  answer.Fail(exit, error);
  return FormatControlAnswer(answer);
}

std::string FormatUnitChange(const TUnitChange& change) {
  TJson json = TJson::Object();
  json.Add("unit", int(change.Unit));
  switch (change.Kind) {
    case TUnitChange::ucIndicator:
      // The indicator number is split into channel and row names, e.g. "K1" and "logo2".
      json.Add("what", "indicator").Add("channel", ChannelName(IndicatorChannel(change.Indicator)));
      json.Add("row", RowNames[IndicatorRow(change.Indicator)]).Add("on", change.Value != 0);
      break;
    case TUnitChange::ucButton:
      // Button 1 is reported as titles; any other button number is reported as aux.
      json.Add("what", change.Button == 1 ? "titles" : "aux").Add("on", change.Value != 0);
      break;
    case TUnitChange::ucParameter: {
      const auto node = ParameterAtRegister(change.Register);
      // A register that matches no known parameter is named by its decimal number.
      json.Add("what", "parameter").Add("name", node ? SettingsNodes()[*node].Name : std::to_string(change.Register));
      json.Add("value", change.Value);
      break;
    }
  }
  // FromOutside marks changes made through control commands; every other change is attributed to
  // the operator.
  json.Add("by", change.FromOutside ? "orvel-ctl" : "operator");
  return json.Dump();
}
