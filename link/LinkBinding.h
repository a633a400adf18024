#pragma once
// What BindLink stored: the components the operations and handlers work on. Internal to the link layer.
#include "link/Link.h"

struct TLinkBinding {
  TComPort* ComPort1 = nullptr;
  TTimer* Timer1 = nullptr;
  TTimer* Timer2 = nullptr;
  TTimer* Timer4 = nullptr;
  TLinkHooks Hooks;
};

TLinkBinding& Bound();
bool LinkBound();

// Receives the bytes already waiting in the port, as their event would; false when there were none (or
// the receiver itself is running).
bool ReceiveWaitingBytes();

// The port closed itself on its lost device and the operator has been told (TCustomComPort::LossReported).
// An exchange then neither opens the port again nor reports anything of its own: EndIfLineLost ends its
// operation with an error marked as told.
bool LineLostAndTold();
void EndIfLineLost();

// The door of LinkOperations.h: returns when an operation's own code starts the exchange, else refuses it.
void RequireLinkOperation();
// The link's waits process messages through this: whatever runs inside is not the operation's own code.
void ProcessMessagesInWait();

// The bus timing's part in the waits (BusTiming.h). The transmitter reports each request sent, the
// receiver each byte and each reply's completion; a wait tells when it begins and ends, and may then
// be ended early by fast mode.
void BindBusTiming();
void UnbindBusTiming();
void BusRequestSent();
void BusByteReceived();
void BusReplyComplete();
void BusWaitBegins(TTimer& wait, bool probe);
void BusWaitEnds();
// Fast mode: returns once the guard gap after the last complete reply has passed.
void WaitOutGuardGap();
