#pragma once
// How the link paces its requests. By default by the units' own clock: every request waits its full
// pacing time (a probe its full probe time) whether or not the reply came back sooner. The fast bus mode,
// which the operator chooses, paces by the replies instead: a wait ends once its reply is whole and the
// line has been quiet for a guard gap, and a probe of an address that has not answered gets a time-out
// learnt from how soon the units on this line do answer. A request whose reply does not come keeps the
// full waits and time-outs.
//
// Safety: a unit that answered before and then misses a reply, or a reply that turns up after its probe
// was given up, puts the link back on the units' own timing for the rest of the run. The operator is told
// once; nothing is sent again on its own.
#include <cstdint>
#include <string>

// The command-line option of every program that talks to the units.
extern const char* const FastBusOption;  // "--fast-bus"

// The operator's choice. Choosing it arms fast mode again, also after a fall-back.
void SetFastBus(bool on);
bool FastBusChosen();
// Chosen and not fallen back.
bool FastBusActive();

// After the last byte of a reply the line stays quiet at least this long before the next request: the
// 3.5 characters serial buses leave between frames (0.91 ms at 38400 baud), rounded up to the timers'
// millisecond. It counts from when the program has the byte, which is later than its stop bit left the
// unit by the adapter's and the system's delivery time, so the line is quiet longer still. A unit that
// needs more misses a reply, and the link falls back.
constexpr int64_t GuardGapUs = 1000;
// A probe of an address that has never answered gives up after this many times the slowest first-byte
// latency seen on this line, and never sooner than the floor: a USB adapter may hold received bytes for
// its 16 ms latency timer, and a busy machine delivers them later still.
constexpr int ProbeLatencyFactor = 4;
constexpr int64_t ProbeTimeoutFloorUs = 40000;
// The probe time-out in fast mode; negative while no reply has been seen (the probe then waits in full).
int64_t FastProbeTimeoutUs();
// The longest time from the end of a request to the first byte of its whole reply seen so far; negative
// before the first.
int64_t SlowestReplyLatencyUs();

// What the operator is told once when fast mode falls back (TLinkHooks::FastBusDropped).
extern const char* const TextFastBusDropped;

// Back to the state at program start; the choice too (tests).
void ResetBusTiming();
