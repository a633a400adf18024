// The control socket's request reader against any line: a refusal says why (a usage error or a position in
// the JSON); a request it takes is written back to a line that reads as the same request, and its words
// give a command or a usage error, nothing else.
#include <cstdint>
#include <string>

#include "control/ControlProtocol.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  TControlRequest request;
  try {
    request = ParseControlRequest(line);
  } catch (const EJsonError& e) {
    FUZZ_CHECK(std::string(e.what()).rfind("line ", 0) == 0, "an error without its place: " << e.what());
    return 0;
  } catch (const EUsageError& e) {
    FUZZ_CHECK(*e.what() != '\0', "a refusal without its reason");
    return 0;
  }
  FUZZ_CHECK(line.size() <= MaxRequestBytes, "took a line of " << line.size() << " bytes");
  FUZZ_CHECK(request.Words.size() <= MaxRequestWords, "took " << request.Words.size() << " words");
  const std::string written = FormatControlRequest(request);
  FUZZ_CHECK(written.find('\n') == std::string::npos, "a request written on more than one line");
  const TControlRequest back = ParseControlRequest(written);
  FUZZ_CHECK(back.Words == request.Words && back.Settings == request.Settings, "does not read back: " << written);
  try {
    const TControlCommand command = ParseControlCommand(request.Words);
    FUZZ_CHECK(command.Unit == 0 || (command.Unit >= LowestUnit && command.Unit <= HighestUnit),
               "unit " << command.Unit);
  } catch (const EUsageError&) {
  }
  return 0;
}
