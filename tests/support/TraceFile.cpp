/*
 * Reads the simulator's wire trace back into frame records and prints frames as one-line listings.
 * ReadTrace hands each complete line to ParseLine. ParseLine runs a strict TLineReader over a
 * single JSON object, fills a TTracedFrame one key at a time, and passes anything the simulator
 * does not write to Bad, which throws with the whole line. Once the object is read, ParseLine
 * requires the five core keys, requires the header keys to be either all present or all absent,
 * and requires the sender to be host or units.
 */
#include "tests/support/TraceFile.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>

#include "unitsim/SimTrace.h"

std::string TTracedFrame::Wire() const {
  // The sender and kind are put in front of the hex of the raw bytes, so two frames give equal
  // lines exactly when those three agree.
  return std::string(FromHost ? "host " : "units ") + Kind + " " + HexBytes(Bytes);
}

std::vector<std::string> Wire(const std::vector<TTracedFrame>& frames) {
  std::vector<std::string> lines;
  for (const auto& f : frames) lines.push_back(f.Wire());
  return lines;
}

namespace {

[[noreturn]] void Bad(const std::string& line, const std::string& why) {
  throw std::runtime_error("wire trace line " + why + ": " + line);
}

// One line as the simulator writes it, and nothing looser: an object of strings without escapes,
// integers, true and false, and arrays of such objects.
class TLineReader {
 public:
  // The reader holds a reference, so the line must outlive it; at_ is the next unread column,
  // counted from 0.
  explicit TLineReader(const std::string& line) : line_(line) {}

  bool Take(char c) {
    if (at_ >= line_.size() || line_[at_] != c) return false;
    ++at_;
    return true;
  }
  void Expect(char c, const char* what) {
    if (!Take(c)) Bad(line_, std::string("lacks ") + what + " at column " + std::to_string(at_ + 1));
  }
  bool AtEnd() const { return at_ == line_.size(); }

  std::string String() {
    Expect('"', "a string");
    // A string ends at the next quote. A backslash found before it would start an escape, which
    // the simulator never writes, so it is rejected instead of decoded.
    const auto end = line_.find_first_of("\"\\", at_);
    if (end == std::string::npos || line_[end] != '"') Bad(line_, "has a string the simulator does not write");
    std::string text = line_.substr(at_, end - at_);
    at_ = end + 1;
    return text;
  }
  std::vector<uint8_t> Hex() {
    const std::string text = String();
    try {
      return ParseHexBytes(text);
    } catch (const std::invalid_argument& e) {
      // Bad never returns, so control cannot fall off the end of this function.
      Bad(line_, std::string("has bad hex (") + e.what() + ")");
    }
  }
  int64_t Integer() {
    const size_t start = at_;
    Take('-');
    while (at_ < line_.size() && line_[at_] >= '0' && line_[at_] <= '9') ++at_;
    // A lone minus also fails here: for "-," at_ moves past the '-' and stops, the last character
    // taken is '-', and the line is rejected.
    if (at_ == start || line_[at_ - 1] == '-') Bad(line_, "lacks a number at column " + std::to_string(start + 1));
    // strtoll reads from start, so the sign taken above is included; "-42," gives -42 and leaves
    // at_ on the comma.
    return std::strtoll(line_.c_str() + start, nullptr, 10);
  }
  bool Boolean() {
    for (const std::string word : {"true", "false"})
      if (line_.compare(at_, word.size(), word) == 0) {
        at_ += word.size();
        return word == "true";
      }
    Bad(line_, "lacks true or false at column " + std::to_string(at_ + 1));
  }
  // `field` is called with each key, the reader at its value.
  void Object(const std::function<void(const std::string&)>& field) {
    Expect('{', "an object");
    // An empty object passes here, but ParseLine then rejects it for lacking the required keys.
    if (Take('}')) return;
    do {
      const std::string key = String();
      Expect(':', "a colon");
      // The callback must consume exactly one value, since the next step expects a comma or the
      // closing brace straight after it.
      field(key);
    } while (Take(','));
    Expect('}', "the end of an object");
  }
  void Array(const std::function<void()>& element) {
    Expect('[', "an array");
    if (Take(']')) return;
    do element();
    while (Take(','));
    Expect(']', "the end of an array");
  }

 private:
  const std::string& line_;
  size_t at_ = 0;
};

TTracedFrame ParseLine(const std::string& line) {
  TLineReader in(line);
  TTracedFrame f;
  f.Line = line;
  std::string from;
  std::set<std::string> seen;
  in.Object([&](const std::string& key) {
    // seen rejects a repeated key here, and afterwards it tells the required-key and header checks
    // which keys appeared.
    if (!seen.insert(key).second) Bad(line, "has \"" + key + "\" twice");
    if (key == "start_us") f.StartUs = in.Integer();
    else if (key == "end_us") f.EndUs = in.Integer();
    else if (key == "from") from = in.String();
    else if (key == "kind") f.Kind = in.String();
    else if (key == "bytes") f.Bytes = in.Hex();
    else if (key == "address") f.Address = int(in.Integer());
    else if (key == "command") f.Command = int(in.Integer());
    else if (key == "status") f.Status = int(in.Integer());
    else if (key == "n") f.Length = int(in.Integer());
    else if (key == "data") f.Data = in.Hex();
    else if (key == "crc_ok") f.CrcOk = in.Boolean();
    else if (key == "garbled") f.Garbled = in.Boolean();
    else if (key == "pieces") {
      int64_t lastEnd = -1;
      in.Array([&] {
        int64_t start = 0, end = 0;
        in.Object([&](const std::string& piece) {
          const int64_t value = in.Integer();
          if (piece == "start_us") start = value;
          else if (piece == "end_us") end = value;
          else if (piece != "count") Bad(line, "has a piece with \"" + piece + "\"");
        });
        // The largest gap between one piece's end and the next piece's start is kept. Pieces 0–100
        // and 250–300 give 150, and a single piece leaves the gap at 0.
        if (lastEnd >= 0) f.InnerGapUs = std::max(f.InnerGapUs, start - lastEnd);
        lastEnd = end;
      });
    } else {
      Bad(line, "has a field the simulator does not write: \"" + key + "\"");
    }
  });
  // Anything after the closing brace, even a space, makes the line invalid.
  if (!in.AtEnd()) Bad(line, "goes on after its object");
  for (const char* key : {"start_us", "end_us", "from", "kind", "bytes"})
    if (!seen.count(key)) Bad(line, std::string("lacks \"") + key + "\"");
  if (from != "host" && from != "units") Bad(line, "comes from neither host nor units");
  f.FromHost = from == "host";
  const auto header = {"address", "command", "status", "n", "data"};
  const auto given = std::count_if(header.begin(), header.end(), [&](const char* key) { return seen.count(key); });
  // The five header keys come all together or not at all, so a line with an address and a command
  // but no data is rejected.
  if (given != 0 && given != long(header.size())) Bad(line, "has only part of the header");
  f.HasHeader = given != 0;
  return f;
}

}  // namespace

std::vector<TTracedFrame> ReadTrace(const std::string& path) {
  std::vector<TTracedFrame> frames;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    // A last line without its newline is still being written by the simulator: not there yet.
    if (in.eof()) break;
    // Empty lines are skipped, not rejected.
    if (!line.empty()) frames.push_back(ParseLine(line));
  }
  return frames;
}
