#pragma once
// The exchanges of the panels' switches with a unit, each written once: the poll's reading of a switch, the
// click's reading and writing back, and the titles and auxiliary-input buttons' writes to the selected
// channels. The windows and the commands from outside (orvel-ctl) send the same frames through these. Each
// runs inside a link operation, with register mode set for its span.
#include <array>
#include <cstdint>

// A one-byte read, and whether its reply came (otherwise Value is what an earlier read left).
struct TByteRead {
  bool Answered = false;
  uint8_t Value = 0;
};

// The poll's reading of indicator n's register (1..12): select and read one byte.
TByteRead ReadIndicatorRegister(uint8_t address, int indicator);

// A click's first three requests: select the indicator's register, then select and read one byte. Register
// mode stays set: the click's write follows.
TByteRead ReadForSwitch(uint8_t address, int indicator);
// A click's write: select the indicator's register and write `value`, each with its pacing wait.
void WriteSwitched(uint8_t address, int indicator, uint8_t value);

// Writes `value` to the titles (row 4) or auxiliary-input (row 5) register of each channel c (1..4) whose
// selected[c] is set, as select and write with their pacing waits; with `bareLastWrite`, the write to channel
// K4 goes out without its wait (the titles button's). Ends with register mode clear.
void WriteChannels(uint8_t address, int row, const std::array<bool, 5>& selected, uint8_t value,
                   bool bareLastWrite = false);

// Whether the last request sent got its reply whole, and the status it carried. Valid once the line is
// quiet (WaitForQuietLine).
struct TLastReply {
  bool Answered = false;
  uint8_t Status = 0;
};
TLastReply LastReply();
