/*
 * Reads and writes the program's settings file in the working directory, which holds the fast bus
 * choice. ReadWhole loads at most one byte past the size limit, so Parse can tell when a file is
 * too big. Parse requires each non-empty line to have a name before '=', and requires FastBus to
 * appear at most once, as 0 or 1. ReadBusTimingFile turns any read or parse problem into fast mode
 * off plus a reason. SaveFastBusChoice rereads the file, keeps a bad one beside it, and writes the
 * choice as the last line.
 */
#include "link/BusTimingFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "toolkit/AtomicFile.h"
#include "toolkit/Exceptions.h"

const char* const BusTimingFileName = "orvel-control.ini";

namespace {
constexpr const char* FastBusName = "FastBus";
// Far more than the few lines it holds; a bigger file is not this one.
constexpr std::streamsize MaxFileSize = 64 * 1024;

struct TContent {
  bool Exists = false;
  std::string Text;
};

TContent ReadWhole() {
  std::ifstream in(BusTimingFileName, std::ios::binary);
  if (!in) {
    // errno is taken at once because later calls may change it; a missing file comes back as
    // Exists false, which is no problem.
    const int error = errno;
    if (error == ENOENT) return {};
    throw EInOutError(std::string(BusTimingFileName) + ": " + std::strerror(error), error);
  }
  // Asking for MaxFileSize + 1 bytes means a file of 70000 bytes arrives as 65537, which Parse
  // refuses. gcount then trims the text to what was actually read.
  std::string text(MaxFileSize + 1, '\0');
  in.read(text.data(), MaxFileSize + 1);
  if (in.bad()) throw EInOutError(std::string(BusTimingFileName) + ": read error", EIO);
  text.resize(size_t(in.gcount()));
  return {true, text};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The choice in `text`; a non-empty `problem` says why it cannot be trusted.
bool Parse(const std::string& text, std::string& problem) {
  if (text.size() > size_t(MaxFileSize)) {
    problem = "файл больше 64 КБ";
    return false;
  }
  bool fast = false, seen = false;
  int number = 0;
  for (const auto& line : Lines(text)) {
    ++number;
    if (line.empty()) continue;
    const auto equals = line.find('=');
    const std::string where = "строка " + std::to_string(number);
    // equals == 0 is a line with an empty name, such as "=1".
    if (equals == std::string::npos || equals == 0) {
      problem = where + " не вида «имя=значение»";
      return false;
    }
    // Only the whole name counts: in "FastBusX=1" the name "FastBusX" differs from "FastBus", so
    // the line is skipped.
    if (line.compare(0, equals, FastBusName) != 0) continue;
    const std::string value = line.substr(equals + 1);
    // A second FastBus line is refused even when it repeats the same value.
    if (seen || (value != "0" && value != "1")) {
      problem = where + ": " + FastBusName + (seen ? " задан второй раз" : " должен быть 0 или 1");
      return false;
    }
    seen = true;
    fast = value == "1";
  }
  // With no FastBus line at all, the choice is off.
  return fast;
}
}  // namespace

TBusTimingFile ReadBusTimingFile() {
  TBusTimingFile file;
  try {
    const TContent content = ReadWhole();
    if (content.Exists) file.FastBus = Parse(content.Text, file.Problem);
  } catch (const EInOutError& error) {
    file.Problem = error.what();
  }
  if (!file.Problem.empty()) file.FastBus = false;
  return file;
}

void SaveFastBusChoice(bool fastBus) {
  const TContent old = ReadWhole();
  std::string problem;
  // ReadWhole may throw EInOutError here, before anything is written. Parse's result is ignored;
  // only the problem matters.
  if (old.Exists) Parse(old.Text, problem);
  if (!problem.empty()) WriteFileReplacing(std::string(BusTimingFileName) + ".bad", old.Text);
  std::string text;
  // A file with a problem has already been copied to ".bad", so none of its lines is carried over.
  // Otherwise, blank lines and the old FastBus line are dropped, and each kept line is ended with
  // CR LF.
  if (problem.empty())
    for (const auto& line : Lines(old.Text))
      if (!line.empty() && line.compare(0, line.find('='), FastBusName) != 0) text += line + "\r\n";
  text += std::string(FastBusName) + "=" + (fastBus ? "1" : "0") + "\r\n";
  WriteFileReplacing(BusTimingFileName, text);
}

std::string BusTimingFileProblemText(const std::string& problem) {
  return std::string("Файл настроек программы «") + BusTimingFileName + "» не прочитан: " + problem +
         ".\r\nОбмен с устройствами идёт в обычном темпе. Файл не изменён; если изменить настройку в меню, "
         "прежний файл сохранится как «" + BusTimingFileName + ".bad».";
}
