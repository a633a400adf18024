// Sending requests: every command is one checksummed frame, written whole, followed by a fixed wait in
// which replies, time-outs and clicks are handled.
#include "link/Frame.h"
#include "link/LinkBinding.h"
#include "serial/ComPort.h"
#include "toolkit/Toolkit.h"

namespace {

// Runs the message loop until the timer's own handler has stopped it. ProcessMessages blocks while
// nothing is pending, so the line being quiet costs no CPU. Bytes that reached the port within the wait
// belong to it, even when a busy machine has not delivered their event yet. A device lost meanwhile ends
// the wait and the operation. In fast bus mode the reply may end it sooner (BusTiming.h).
void WaitFor(TTimer& timer, bool probe) {
  timer.SetEnabled(true);
  BusWaitBegins(timer, probe);
  while (timer.Enabled() && !LineLostAndTold()) ProcessMessagesInWait();
  timer.SetEnabled(false);
  ReceiveWaitingBytes();
  BusWaitEnds();
  EndIfLineLost();
}

uint8_t DataLengthOf(uint8_t command) {
  switch (command) {
    case cmdSelect:
      return 4;
    case cmdWrite:
    case cmdRead:
    case cmdSetAddress:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

bool LineLostAndTold() {
  const TCustomComPort& port = *Bound().ComPort1;
  return !port.Connected() && port.LossReported();
}

void EndIfLineLost() {
  if (!LineLostAndTold()) return;
  // Nothing answers on a closed port, and a reply timer left running would time out the next request.
  Bound().Timer1->SetEnabled(false);
  EComPort error(CError_OpenFailed);
  error.Told = true;
  throw error;
}

void SendCommand(uint8_t command) {
  RequireLinkOperation();
  auto& link = Bound();
  TLinkState& s = LinkState;
  s.Command = command;
  // Opening it again is the reconnect's, which then polls: the panels were built on the lost device.
  EndIfLineLost();
  link.ComPort1->Open();  // nothing when already open
  s.RxCount = 0;
  // A rejected reply must not block the dispatch of the replies to later requests.
  s.ReplyRejected = false;
  uint8_t p = 0;
  s.DataLength = DataLengthOf(command);

  std::vector<uint8_t> data;
  switch (command) {
    case cmdSelect:
      data.assign(4, 0);
      if (s.RegisterMode) data[0] = s.Register;
      break;
    case cmdWrite:
      if (s.RegisterMode) {
        s.DataLength = s.WriteCount;
        if (s.WriteCount == 1) p = s.Value;
      }
      break;
    case cmdRead:
      if (s.RegisterMode) p = s.Value;
      s.ReadAnswered = false;
      break;
    case cmdSetAddress:
      p = uint8_t(link.Hooks.NewAddress ? link.Hooks.NewAddress() : 0);
      s.Address = 0;
      break;
    default:
      break;
  }
  if (s.DataLength == 1)
    data.assign(1, p);
  else
    data.resize(s.DataLength, 0);

  s.TxFrame = BuildFrame(s.Address, command, data);
  s.CrcLow = s.TxFrame[s.DataLength + 9];
  s.CrcHigh = s.TxFrame[s.DataLength + 10];
  WriteFrame();
  ++s.RequestsSent;
  // A running reply timer keeps counting from the earlier request that has had no byte yet.
  link.Timer1->SetEnabled(true);
  BusRequestSent();
}

// One Write for the whole frame: written a byte at a time, a frame could reach the line in pieces on a
// busy machine, and a unit drops a frame that pauses.
void WriteFrame() {
  RequireLinkOperation();
  auto& port = *Bound().ComPort1;
  const auto& frame = LinkState.TxFrame;
  int32_t written = 0;
  while (written < int32_t(frame.size())) {
    const int32_t n = port.Write(frame.data() + written, int32_t(frame.size()) - written);
    // No write time limit is set, so a short write means the device stopped taking bytes.
    if (n <= 0) throw EComPort(CError_WriteFailed);
    written += n;
  }
}

void RunCommand(uint8_t command) {
  SendCommand(command);
  WaitFor(*Bound().Timer4, false);
}

void ReadRegister() {
  RunCommand(cmdSelect);
  RunCommand(cmdRead);
}

void WriteRegister() {
  RunCommand(cmdSelect);
  RunCommand(cmdWrite);
}

void ProbeDevice(uint8_t address) {
  RequireLinkOperation();
  TLinkState& s = LinkState;
  s.Address = address;
  SendCommand(cmdIdentify);
  // Any byte back in time marks the address as answered: the header is the unit's own and says nothing.
  WaitFor(*Bound().Timer2, true);
}
