#pragma once
// Reading back the wire trace orvel-unitsim writes (--trace): one JSON object per line and frame. Every
// reader of a trace (the tests, with Qt or without, and the bench's tools) goes through this one record
// and this one reader, which takes only what the simulator writes: a line that is anything else throws
// instead of being half-read.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TTracedFrame {
  bool FromHost = false;  // "from": "host" or "units"
  std::string Kind;       // "frame", "partial", "garbage" or "stray"
  std::vector<uint8_t> Bytes;
  int64_t StartUs = 0, EndUs = 0;  // the first byte's start, the last byte's end
  // The header, where the bytes reach that far.
  bool HasHeader = false;
  int Address = 0, Command = 0, Status = 0, Length = 0;
  std::vector<uint8_t> Data;
  std::optional<bool> CrcOk;  // whole frames only
  // The longest pause between two bursts of a frame that went out in pieces; 0 for one burst.
  int64_t InnerGapUs = 0;
  bool Garbled = false;  // sent with line settings that do not match the bus
  std::string Line;      // as written, for messages

  // "host frame E2 ..." or "units frame E2 ...": the frame as a line analyser would list it.
  std::string Wire() const;
};

// Each frame's Wire(), in order.
std::vector<std::string> Wire(const std::vector<TTracedFrame>& frames);

// Every frame of the file, in order; a missing file reads as none. A last line without its newline is
// still being written and is left out. Throws std::runtime_error naming a line that is not a trace line.
std::vector<TTracedFrame> ReadTrace(const std::string& path);
