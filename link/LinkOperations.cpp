#include "link/LinkOperations.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <stdexcept>

#include "link/Frame.h"
#include "link/LinkBinding.h"
#include "toolkit/Toolkit.h"

const char* const TextStrayExchange =
    "Внутренняя ошибка программы: запрос к устройству начат вне очереди операций и не отправлен.";

namespace {
struct TQueued {
  const void* Kind;
  std::function<void()> Run;
};

bool running = false;
std::deque<TQueued> queued;

// The door is open while an operation's own code runs: one is on the stack, and none of the link's waits
// runs between it and the exchange (a handler run by a wait is not that operation's code).
int operationDepth = 0;
int waitDepth = 0;
#ifdef NDEBUG
bool strayFatal = false;
#else
bool strayFatal = true;
#endif

struct TDepth {
  int& Depth;
  explicit TDepth(int& depth) : Depth(depth) { ++Depth; }
  ~TDepth() { --Depth; }
};

// A reply has begun and its length byte does not say it is over yet.
bool ReplyInProgress() {
  const TLinkState& s = LinkState;
  return s.RxCount > 0 && !(s.RxCount > FrameLengthOffset + 1 && s.RxRemaining == 0);
}

void RunOne(const std::function<void()>& operation) {
  TDepth own(operationDepth);
  Guarded(operation);
  Guarded(WaitForQuietLine);
}

// Queued operations start from the message loop, never from inside the handler whose operation just
// ended: one of them may destroy the very panel that handler belongs to.
void RunNextLater() {
  Toolkit().Post([] {
    if (queued.empty()) {
      running = false;
      return;
    }
    auto next = std::move(queued.front().Run);
    queued.pop_front();
    RunOne(next);
    if (queued.empty())
      running = false;
    else
      RunNextLater();
  });
}
}  // namespace

void RequireLinkOperation() {
  if (operationDepth > 0 && waitDepth == 0) return;
  if (strayFatal) {
    std::fprintf(stderr, "an exchange with the units was started %s\n",
                 operationDepth == 0 ? "outside RunLinkOperation" : "by a handler inside an exchange's wait");
    std::abort();
  }
  throw std::logic_error(TextStrayExchange);
}

void ProcessMessagesInWait() {
  TDepth in(waitDepth);
  Toolkit().ProcessMessages();
}

void WaitForQuietLine() {
  if (!LinkBound()) return;
  auto& link = Bound();
  // The reply timer runs from the first request that has had no byte back yet.
  while (link.Timer1->Enabled() && !LineLostAndTold()) ProcessMessagesInWait();
  EndIfLineLost();
  if (!ReplyInProgress()) {
    WaitOutGuardGap();
    return;
  }
  // A reply has begun: the pacing time covers the longest one at the line's speed.
  link.Timer4->SetEnabled(true);
  while (link.Timer4->Enabled() && ReplyInProgress() && !LineLostAndTold()) ProcessMessagesInWait();
  link.Timer4->SetEnabled(false);
  EndIfLineLost();
  WaitOutGuardGap();
}

void RunLinkOperation(std::function<void()> operation) { RunLinkOperation(nullptr, std::move(operation)); }

void RunLinkOperation(const void* kind, std::function<void()> operation) {
  if (running) {
    if (kind) std::erase_if(queued, [kind](const TQueued& q) { return q.Kind == kind; });
    queued.push_back({kind, std::move(operation)});
    return;
  }
  running = true;
  RunOne(operation);
  if (queued.empty())
    running = false;
  else
    RunNextLater();
}

bool LinkOperationRunning() { return running; }

int QueuedLinkOperations() { return int(queued.size()); }

void ResetLinkOperations() {
  running = false;
  queued.clear();
}

void SetStrayExchangesFatal(bool fatal) { strayFatal = fatal; }

void ClearAbandonedExchange() {
  if (!running) LinkState.RegisterMode = false;
}
