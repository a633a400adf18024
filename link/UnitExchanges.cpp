/*
 * Runs the panels' switch exchanges on the shared LinkState. Each one sets up a register exchange,
 * sends select with read or select with write through the transmitter, and returns what the
 * receiver stored. SetUpRegisterExchange turns register mode on. It is cleared afterwards, except
 * after ReadForSwitch, whose click write follows.
 */
#include "link/UnitExchanges.h"

#include "link/Frame.h"
#include "link/Link.h"
#include "link/RegisterMap.h"

TByteRead ReadIndicatorRegister(uint8_t address, int indicator) {
  TLinkState& s = LinkState;
  SetUpRegisterExchange(address, IndicatorRegisters[indicator], 1);
  ReadRegister();
  s.RegisterMode = false;
  return {s.ReadAnswered, s.CurrentValue};
}

TByteRead ReadForSwitch(uint8_t address, int indicator) {
  TLinkState& s = LinkState;
  SetUpRegisterExchange(address, IndicatorRegisters[indicator], 1);
  RunCommand(cmdSelect);
  ReadRegister();
  return {s.ReadAnswered, s.CurrentValue};
}

void WriteSwitched(uint8_t address, int indicator, uint8_t value) {
  SetUpRegisterExchange(address, IndicatorRegisters[indicator], value);
  LinkState.CurrentValue = value;
  WriteRegister();
}

void WriteChannels(uint8_t address, int row, const std::array<bool, 5>& selected, uint8_t value,
                   bool bareLastWrite) {
  TLinkState& s = LinkState;
  const int before = (row - 1) * IndicatorsPerRow;  // the row's indicators are before + 1 .. before + 4
  for (int c = 1; c <= ChannelCount; ++c) {
    if (!selected[c]) continue;
    SetUpRegisterExchange(address, IndicatorRegisters[before + c], value);
    // Only channel 4's write can go out bare: SendCommand alone leaves its reply timer running,
    // with no pacing wait.
    if (bareLastWrite && c == ChannelCount) {
      RunCommand(cmdSelect);
      SendCommand(cmdWrite);
    } else {
      WriteRegister();
    }
  }
  s.RegisterMode = false;
}

TLastReply LastReply() {
  const TLinkState& s = LinkState;
  // Whole means the length byte arrived and so did every byte it announced, the same test the
  // receiver makes.
  const bool whole = s.RxCount > FrameLengthOffset + 1 && s.RxRemaining == 0;
  return {whole, s.RxCount > FrameStatusOffset ? s.RxBuffer[FrameStatusOffset + 1] : uint8_t(0)};
}
