#include "serial/platform/net/TelnetSession.h"

#include <algorithm>

using namespace ComPortOption;

TTelnetSession::TTelnetSession(TListener& listener, size_t outgoingLimit)
    : listener_(listener),
      options_({Telnet::OptionBinary, Telnet::OptionSuppressGoAhead, Telnet::OptionComPort},
               {Telnet::OptionBinary, Telnet::OptionSuppressGoAhead}),
      outgoingLimit_(outgoingLimit) {}

void TTelnetSession::Offer() {
  Queue(options_.Offer());
  NoteBinary();
}

void TTelnetSession::Feed(const uint8_t* bytes, size_t count) { decoder_.Feed(bytes, count, *this); }

void TTelnetSession::Queue(const uint8_t* bytes, size_t count) {
  if (overflowed_ || outgoing_.size() + count > outgoingLimit_) {
    overflowed_ = true;
    return;
  }
  outgoing_.insert(outgoing_.end(), bytes, bytes + count);
}

void TTelnetSession::Sent(size_t count) {
  outgoing_.erase(outgoing_.begin(), outgoing_.begin() + std::ptrdiff_t(std::min(count, outgoing_.size())));
}

bool TTelnetSession::ComPortAgreed() const {
  return options_.Local(Telnet::OptionComPort) == TTelnetOptions::TState::Yes;
}

void TTelnetSession::NoteBinary() {
  // Only a server that has refused binary mode is taken to speak the text form of Telnet; one that has not
  // answered yet (or never does) passes bytes as they are, as serial device servers do.
  decoder_.SetBinary(options_.Remote(Telnet::OptionBinary) != TTelnetOptions::TState::No);
  binaryOut_ = options_.Local(Telnet::OptionBinary) != TTelnetOptions::TState::No;
}

void TTelnetSession::Data(const uint8_t* bytes, size_t count) { listener_.Data(bytes, count); }

void TTelnetSession::Negotiation(uint8_t verb, uint8_t option) {
  Queue(options_.Receive(verb, option));
  NoteBinary();
  if (option == Telnet::OptionComPort) listener_.Answered();  // an open may be waiting for the answer
}

void TTelnetSession::Subnegotiation(uint8_t option, const std::vector<uint8_t>& body) {
  if (option != Telnet::OptionComPort || body.empty() || body[0] < ServerOffset) return;
  const uint8_t command = uint8_t(body[0] - ServerOffset);
  const std::vector<uint8_t> value(body.begin() + 1, body.end());
  if (command == NotifyModemState && value.size() == 1) {
    const uint8_t before = modemState_;
    modemState_ = value[0];
    listener_.ModemState(before, modemState_);
  } else if (command == NotifyLineState && value.size() == 1) {
    listener_.LineState(value[0]);
  } else if (exchange_ && exchange_->Answer(command, value)) {
    listener_.Answered();
  }
}
