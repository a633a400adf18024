#pragma once
// One Telnet connection to a serial device server as bytes alone: what the server sends taken apart (data,
// the answers its negotiations need, the COM-PORT-OPTION's notifications and answers) and what waits to go
// out to it. The device feeds it what it reads and sends what it holds; no socket here, so anything a
// server might send can be tried on it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "serial/platform/net/ComPortOption.h"
#include "serial/platform/net/Telnet.h"

class TTelnetSession : private TTelnetDecoder::THandler {
 public:
  // What the device does with what the server says.
  class TListener {
   public:
    virtual ~TListener() = default;
    virtual void Data(const uint8_t* bytes, size_t count) = 0;
    // NOTIFY-MODEMSTATE: the server's modem lines went from `before` to `now`.
    virtual void ModemState(uint8_t before, uint8_t now) = 0;
    // NOTIFY-LINESTATE.
    virtual void LineState(uint8_t state) = 0;
    // The COM-PORT-OPTION was agreed or refused, or an answer to the settings in progress came.
    virtual void Answered() = 0;
  };

  // What may wait to go out. A server that lets more pile up has stopped reading: the rest is dropped and
  // Overflowed() says so, for the device to give the connection up. Far more than the answers to one read.
  static constexpr size_t OutgoingLimit = 64 * 1024;

  explicit TTelnetSession(TListener& listener, size_t outgoingLimit = OutgoingLimit);

  // Queues the opening offer of the options.
  void Offer();
  // Takes apart one piece of what the server sent, however it was cut; answers are queued.
  void Feed(const uint8_t* bytes, size_t count);
  // Control bytes for the server (a request, the rest of a data byte cut in its encoding), to go out before
  // any more data.
  void Queue(const uint8_t* bytes, size_t count);
  void Queue(const std::vector<uint8_t>& bytes) { Queue(bytes.data(), bytes.size()); }
  const std::vector<uint8_t>& Outgoing() const { return outgoing_; }
  // The first `count` bytes of Outgoing() went out.
  void Sent(size_t count);
  bool Overflowed() const { return overflowed_; }

  // The commands the server has sent so far (see TTelnetDecoder::Commands).
  size_t Commands() const { return decoder_.Commands(); }
  const TTelnetOptions& Options() const { return options_; }
  bool ComPortAgreed() const;
  // Data goes to the server in binary mode unless it refused that mode.
  bool BinaryOut() const { return binaryOut_; }
  uint8_t ModemState() const { return modemState_; }
  // The settings change waiting for its answers, or none.
  void SetExchange(TComPortExchange* exchange) { exchange_ = exchange; }

 private:
  void Data(const uint8_t* bytes, size_t count) override;
  void Negotiation(uint8_t verb, uint8_t option) override;
  void Subnegotiation(uint8_t option, const std::vector<uint8_t>& body) override;
  void NoteBinary();

  TListener& listener_;
  TTelnetDecoder decoder_;
  TTelnetOptions options_;
  const size_t outgoingLimit_;
  std::vector<uint8_t> outgoing_;
  bool overflowed_ = false;
  TComPortExchange* exchange_ = nullptr;
  uint8_t modemState_ = 0;
  bool binaryOut_ = true;
};
