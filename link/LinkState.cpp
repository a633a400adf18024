/*
 * Holds the one link state record, with two ways to set it: a full reset, and the request fields
 * of a register exchange.
 */
#include "link/LinkState.h"

#include "link/BusTiming.h"

TLinkState LinkState;

void ResetLinkState() {
  LinkState = TLinkState{};
  ResetBusTiming();
}

void SetUpRegisterExchange(uint8_t address, uint8_t code, uint8_t value) {
  TLinkState& s = LinkState;
  s.RegisterMode = true;
  s.Address = address;
  s.Register = code;
  s.WriteCount = 1;
  s.Value = value;
}
