// The Telnet side of a serial device server's connection against whatever the server sends, cut into
// reads anywhere. The input is a script of what a server sends (data, negotiations, subnegotiations, stray
// and interrupting commands, answers to the line settings, long repeats), or, with bit 1 of its first byte,
// raw bytes. Whatever comes:
// - the data that comes out is exactly the data the script sent, 255 undoubled (and, once the server has
//   refused binary mode, CR NUL as CR);
// - how the bytes are cut into reads changes nothing that comes out;
// - each negotiation gets at most one answer, about its own option; an option the program does not use is
//   refused once, whatever the server repeats; no answer is sent twice in a row for one option;
// - what waits to go out never passes the limit, and stays under it while the server reads;
// - the modem lines are the last ones reported, every command sent is counted, and line settings count
//   as accepted only when every required one was answered as asked.
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "serial/platform/net/TelnetSession.h"
#include "tests/support/UnitLineSettings.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace Telnet;

// The device reads 4 KiB at a time and lets 64 KiB of answers wait; the same proportions, smaller, let
// short inputs reach the limit. No read holds more answers than bytes, so one read never passes it.
constexpr size_t ReadSize = 128;
constexpr size_t OutgoingLimit = 512;
constexpr size_t LongestStream = 2048;

struct TRecorder : TTelnetSession::TListener {
  Bytes Received;
  uint8_t Modem = 0;
  int Answers = 0;
  std::vector<uint8_t> LineStates;
  void Data(const uint8_t* bytes, size_t count) override {
    FUZZ_CHECK(count > 0, "an empty piece of data");
    Received.insert(Received.end(), bytes, bytes + count);
  }
  void ModemState(uint8_t before, uint8_t now) override {
    FUZZ_CHECK(before == Modem, "modem lines went from " << int(before) << " but were " << int(Modem));
    Modem = now;
  }
  void LineState(uint8_t state) override { LineStates.push_back(state); }
  void Answered() override { ++Answers; }
};

// Everything a session did with one stream.
struct TRun {
  TRecorder Seen;
  size_t Commands = 0;
  Bytes Answers;  // all it queued, whether or not it went out
  bool Overflowed = false;
  uint8_t Modem = 0;
  TComPortExchange::TOutcome Outcome = TComPortExchange::TOutcome::Waiting;
};

// The main window's line, as the exchange of the settings asks for it.
const std::vector<TComPortRequest>& UnitLineRequests() {
  static const std::vector<TComPortRequest> requests = [] {
    std::vector<TComPortRequest> made;
    ComPortRequestsForDcb(UnitLineBlock(), made);
    return made;
  }();
  return requests;
}

// Feeds `stream` cut at `cuts` (and into reads of ReadSize), the server reading everything sent after each
// read or nothing at all.
TRun Run(const Bytes& stream, std::vector<size_t> cuts, bool serverReads, bool exchanging) {
  TRun run;
  TTelnetSession session(run.Seen, OutgoingLimit);
  TComPortExchange exchange(UnitLineRequests());
  if (exchanging) session.SetExchange(&exchange);
  session.Offer();
  session.Sent(session.Outgoing().size());
  cuts.push_back(stream.size());
  size_t from = 0, taken = 0;
  for (size_t cut : cuts) {
    for (; from < cut; from += std::min(ReadSize, cut - from)) {
      session.Feed(stream.data() + from, std::min(ReadSize, cut - from));
      const Bytes& out = session.Outgoing();
      FUZZ_CHECK(out.size() <= OutgoingLimit, out.size() << " bytes wait to go out");
      run.Answers.insert(run.Answers.end(), out.begin() + std::ptrdiff_t(taken), out.end());
      if (serverReads) {
        session.Sent(out.size());
        taken = 0;
      } else {
        taken = out.size();
      }
    }
  }
  run.Overflowed = session.Overflowed();
  run.Commands = session.Commands();
  run.Modem = session.ModemState();
  run.Outcome = exchange.Outcome();
  return run;
}

// The script's reader.
struct TInput {
  const uint8_t* Data;
  size_t Size;
  size_t At = 0;
  bool More() const { return At < Size; }
  uint8_t Next() { return At < Size ? Data[At++] : 0; }
};

// What the server sent, as the script built it.
struct TScript {
  Bytes Stream;
  Bytes Data;
  std::vector<size_t> Cuts;
  size_t Negotiations = 0;
  size_t Commands = 0;  // negotiations, subnegotiations and bare commands
  size_t ComPortMessages = 0;  // negotiations of the option and its subnegotiations: each may wake a waiter
  std::map<std::pair<uint8_t, Bytes>, bool> Answers;  // COM-PORT-OPTION answers sent (command less 100, value)
  int Modem = -1;                                     // the last modem lines reported, -1 none
  size_t LineStates = 0;
  bool TextMode = false;  // the server has refused binary mode: its CR goes as CR NUL

  void Negotiate(uint8_t verb, uint8_t option) {
    Stream.push_back(IAC);
    Stream.push_back(verb);
    Stream.push_back(option);
    ++Negotiations;
    ++Commands;
    if (option == OptionComPort) ++ComPortMessages;
    if (option == OptionBinary && verb == WILL) TextMode = false;
    if (option == OptionBinary && verb == WONT) TextMode = true;
  }
  void SendData(uint8_t byte) {
    Data.push_back(byte);
    AppendData(Stream, &byte, 1, !TextMode);
  }
  // A subnegotiation, whole or broken off by a negotiation.
  void Subnegotiate(uint8_t option, const Bytes& body, bool broken, uint8_t verb, uint8_t brokenBy) {
    ++Commands;
    if (!broken) {
      const Bytes sb = Subnegotiation(option, body);
      Stream.insert(Stream.end(), sb.begin(), sb.end());
      if (option == OptionComPort && body.size() <= MaxSubnegotiation) Note(body);
      return;
    }
    Stream.insert(Stream.end(), {IAC, SB, option});
    AppendData(Stream, body.data(), body.size(), true);
    Negotiate(verb, brokenBy);
  }
  void Note(const Bytes& body) {
    if (body.empty() || body[0] < ComPortOption::ServerOffset) return;
    const uint8_t command = uint8_t(body[0] - ComPortOption::ServerOffset);
    const Bytes value(body.begin() + 1, body.end());
    if (command == ComPortOption::NotifyModemState && value.size() == 1) {
      Modem = value[0];
    } else if (command == ComPortOption::NotifyLineState && value.size() == 1) {
      ++LineStates;
    } else {
      Answers[{command, value}] = true;
      ++ComPortMessages;
    }
  }
};

TScript Build(TInput& in) {
  TScript s;
  s.Stream.reserve(LongestStream + 2 * 1024);
  const std::vector<TComPortRequest>& requests = UnitLineRequests();
  while (in.More() && s.Stream.size() < LongestStream) {
    const uint8_t op = in.Next();
    const unsigned arg = op >> 3;
    switch (op & 7) {
      case 0:
      case 1:
        for (unsigned i = 0; i <= arg; ++i) s.SendData(in.Next());
        break;
      case 2:  // mostly the options that matter, and now and then any
        s.Negotiate(uint8_t(WILL + (arg & 3)), (arg & 4) ? in.Next() : std::array<uint8_t, 4>{0, 3, 44, 1}[arg >> 3]);
        break;
      case 3: {
        const uint8_t option = (arg & 1) ? in.Next() : OptionComPort;
        Bytes body;
        const size_t length = (arg >> 1) == 15 ? MaxSubnegotiation + in.Next() % 4 : arg >> 1;
        for (size_t i = 0; i < length; ++i) body.push_back(in.More() ? in.Next() : uint8_t(i));
        const uint8_t how = in.Next();
        s.Subnegotiate(option, body, how & 1, uint8_t(WILL + ((how >> 1) & 3)), how >> 3);
        break;
      }
      case 4:  // a command with nothing to it (NOP, data mark, go ahead ...), or a stray SE
        s.Stream.insert(s.Stream.end(), {IAC, uint8_t(SE + arg % 10)});
        ++s.Commands;
        break;
      case 5:  // a read ends here
        s.Cuts.push_back(s.Stream.size());
        break;
      case 6: {  // an answer to one of the settings, as asked or not
        const TComPortRequest& request = requests[arg % requests.size()];
        Bytes body{uint8_t(request.Command + ComPortOption::ServerOffset)};
        body.insert(body.end(), request.Value.begin(), request.Value.end());
        if (in.Next() & 1) body.back() ^= uint8_t(1 + in.Next() % 255);
        s.Subnegotiate(OptionComPort, body, false, 0, 0);
        break;
      }
      case 7: {  // one negotiation many times over, or switching an option off and on: a flood
        const size_t count = size_t(1) << (arg & 7);
        const uint8_t option = in.Next();
        const bool toggle = arg & 8;
        for (size_t i = 0; i < count; ++i) s.Negotiate(toggle && (i & 1) ? WONT : WILL, option);
        break;
      }
    }
  }
  return s;
}

// Everything a run queued is negotiations; each about an option the server negotiated, one answer at most for
// each negotiation, a refusal of an unused option at most once, and no answer twice in a row for one side of
// one option.
void CheckAnswers(const Bytes& answers, size_t negotiations) {
  FUZZ_CHECK(answers.size() % 3 == 0, "answers of " << answers.size() << " bytes");
  FUZZ_CHECK(answers.size() / 3 <= negotiations,
             answers.size() / 3 << " answers to " << negotiations << " negotiations");
  const auto used = [](bool local, uint8_t option) {
    return option == OptionBinary || option == OptionSuppressGoAhead || (local && option == OptionComPort);
  };
  std::array<std::array<uint8_t, 256>, 2> last{};  // by side and option; 0 before any answer
  for (size_t i = 0; i < answers.size(); i += 3) {
    FUZZ_CHECK(answers[i] == IAC && answers[i + 1] >= WILL, "answer " << i / 3 << " is no negotiation");
    const uint8_t verb = answers[i + 1], option = answers[i + 2];
    const bool local = verb == WILL || verb == WONT;
    uint8_t& before = last[local][option];
    FUZZ_CHECK(before != verb, "answer " << int(verb) << " " << int(option) << " sent twice in a row");
    if (!used(local, option)) {
      FUZZ_CHECK(verb == WONT || verb == DONT, "agreed to option " << int(option));
      FUZZ_CHECK(before == 0, "option " << int(option) << " refused again");
    }
    before = verb;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  TInput in{data + 1, size - 1};
  const bool serverReads = data[0] & 1, raw = data[0] & 2, exchanging = data[0] & 4;
  TScript script;
  if (raw) {
    script.Stream.assign(data + 1, data + size);
    for (size_t i = 1; i < size; i += 1 + data[i] % 64) script.Cuts.push_back(i - 1);
  } else {
    script = Build(in);
  }
  const TRun cut = Run(script.Stream, script.Cuts, serverReads, exchanging);
  FUZZ_CHECK(cut.Seen.Modem == cut.Modem, "the session's modem lines are not the ones it reported");
  FUZZ_CHECK(!serverReads || !cut.Overflowed, "answers piled up though the server reads them");
  // Raw bytes hold a negotiation in at most every third byte.
  CheckAnswers(cut.Answers, raw ? script.Stream.size() / 3 : script.Negotiations);
  if (raw) {
    // Nothing to compare with but the same bytes in one piece (a script's data is known, which shows the
    // cuts changed nothing there).
    const TRun whole = Run(script.Stream, {}, serverReads, exchanging);
    FUZZ_CHECK(cut.Seen.Received == whole.Seen.Received, "the cuts changed the data");
    FUZZ_CHECK(cut.Answers == whole.Answers, "the cuts changed the answers");
    FUZZ_CHECK(cut.Modem == whole.Modem && cut.Seen.LineStates == whole.Seen.LineStates &&
                   cut.Outcome == whole.Outcome && cut.Commands == whole.Commands,
               "the cuts changed what the option reported");
    FUZZ_CHECK(cut.Seen.Received.size() <= script.Stream.size(), "more data out than bytes in");
    return 0;
  }

  FUZZ_CHECK(cut.Seen.Received == script.Data,
             "data out [" << FuzzHex(std::string(cut.Seen.Received.begin(), cut.Seen.Received.end())) << "] sent ["
                          << FuzzHex(std::string(script.Data.begin(), script.Data.end())) << "]");
  FUZZ_CHECK(cut.Modem == (script.Modem < 0 ? 0 : script.Modem), "modem lines " << int(cut.Modem));
  FUZZ_CHECK(cut.Commands == script.Commands, cut.Commands << " commands counted of " << script.Commands);
  FUZZ_CHECK(cut.Seen.LineStates.size() == script.LineStates, "line states reported " << cut.Seen.LineStates.size());
  FUZZ_CHECK(size_t(cut.Seen.Answers) <= script.ComPortMessages, "woken more often than the option spoke");
  if (exchanging && cut.Outcome == TComPortExchange::TOutcome::Accepted) {
    for (const TComPortRequest& request : UnitLineRequests())
      FUZZ_CHECK(!request.AnswerRequired || script.Answers.count({request.Command, request.Value}),
                 "settings accepted though command " << int(request.Command) << " was never answered as asked");
  }
  return 0;
}
