// The settings-file reader against any bytes: it refuses with a position or takes the file; whatever it
// takes is written back to a file that reads as the same settings, and the JSON under it, written compact
// or readable, reads back as the same value. It holds no more than a bounded copy of its input.
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "settings/Parameters.h"
#include "settings/SettingsFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const TJson json = TJson::Parse(text);
    FUZZ_CHECK(TJson::Parse(json.Dump()) == json, "compact dump does not read back: " << json.Dump());
    FUZZ_CHECK(TJson::Parse(json.DumpReadable()) == json, "readable dump does not read back: " << json.DumpReadable());
  } catch (const EJsonError& e) {
    FUZZ_CHECK(e.Where.Line >= 1 && e.Where.Column >= 1, "no position: " << e.what());
  }
  TUnitSettings settings;
  try {
    settings = ParseSettings(text);
  } catch (const EJsonError& e) {
    FUZZ_CHECK(std::string(e.what()).rfind("line ", 0) == 0, "an error without its place: " << e.what());
    return 0;
  }
  FUZZ_CHECK(text.size() <= MaxSettingsFileBytes, "took a file of " << text.size() << " bytes");
  FUZZ_CHECK(settings.Parameters.size() <= size_t(ParameterCount), "more parameters than a unit has");
  for (size_t i = 1; i < settings.Parameters.size(); ++i)
    FUZZ_CHECK(settings.Parameters[i - 1].Node < settings.Parameters[i].Node, "not in the tree's order");
  const std::string written = FormatSettings(settings);
  FUZZ_CHECK(ParseSettings(written) == settings, "the written file does not read back: " << written);
  FUZZ_CHECK(FormatSettings(ParseSettings(written)) == written, "writing is not stable: " << written);
  return 0;
}
