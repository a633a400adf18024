#pragma once
// The program's own settings file in its data folder, "orvel-control.ini": lines "Name=value" ended by
// CR LF. It holds the operator's choice of the fast bus mode ("FastBus=1"). Lines of other names are kept
// as they stand when the file is written again.
#include <string>

extern const char* const BusTimingFileName;

struct TBusTimingFile {
  bool FastBus = false;
  // Why the file could not be used (fast mode then stays off); empty when it could, or when there is none.
  std::string Problem;
};

// Reads the file in the working directory; a missing file is no problem.
TBusTimingFile ReadBusTimingFile();
// Stores the choice. A file that could not be read is first kept beside it as "orvel-control.ini.bad",
// so nothing in it is lost. Raises EInOutError.
void SaveFastBusChoice(bool fastBus);

// The operator's text for a file that could not be read.
std::string BusTimingFileProblemText(const std::string& problem);
