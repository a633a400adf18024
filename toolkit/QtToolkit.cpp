/*
 * Provides the toolkit services over Qt. Cross-thread work goes through one TSyncQueue, adopted by
 * the user-interface thread at construction. Whenever something is queued, OnQueued posts a wake
 * event to a hidden receiver, and whichever Qt loop is running delivers it to customEvent, which
 * drains the queue. Timers are QTimers wrapped so that enabling a running one does not restart it,
 * and timer handlers and queue drains run inside Guarded.
 */
#include "toolkit/QtToolkit.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>
#include <chrono>

namespace {
// Registered once at static initialisation, so every wake event shares one type id.
const QEvent::Type WakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class TQtTimer : public TTimer {
 public:
  TQtTimer() {
    // Coarse timers may fire the two 250 ms timers of a probe out of order.
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1000);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (OnTimer) Guarded(OnTimer);
    });
  }
  void SetEnabled(bool enabled) override {
    // QTimer::start would restart a running timer, so the early return makes a second enable do
    // nothing.
    if (enabled == timer_.isActive()) return;
    if (enabled)
      timer_.start();
    else
      timer_.stop();
  }
  bool Enabled() const override { return timer_.isActive(); }
  void SetInterval(int milliseconds) override { timer_.setInterval(milliseconds); }
  int Interval() const override { return timer_.interval(); }

 private:
  QTimer timer_;
};
}  // namespace

class TQtToolkit::TWakeReceiver : public QObject {
 public:
  explicit TWakeReceiver(TSyncQueue& queue) : queue_(queue) {}

 protected:
  // The only events of a user's type it is sent are wake events; the event itself, made on a worker and
  // handed over by Qt, is not looked at.
  void customEvent(QEvent*) override { Guarded([this] { queue_.RunPending(); }); }

 private:
  TSyncQueue& queue_;
};

TQtToolkit::TQtToolkit() : receiver_(new TWakeReceiver(queue_)) {
  queue_.AdoptCurrentThreadAsUi();
  // Qt allows posting from any thread, so a worker that queues work wakes the user-interface loop
  // directly.
  queue_.OnQueued = [this] { QCoreApplication::postEvent(receiver_, new QEvent(WakeEvent)); };
}

TQtToolkit::~TQtToolkit() {
  // OnQueued is cleared before the receiver is deleted, so no later queueing posts to a destroyed
  // object.
  queue_.OnQueued = nullptr;
  delete receiver_;
}

std::unique_ptr<TTimer> TQtToolkit::CreateTimer() { return std::make_unique<TQtTimer>(); }

int64_t TQtToolkit::NowUs() const {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void TQtToolkit::ProcessMessages() {
  // WaitForMoreEvents makes the call block, instead of returning, when nothing is pending.
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void TQtToolkit::MessageBox(const std::string& text, const std::string& caption, TMessageKind kind) {
  QMessageBox box(kind == TMessageKind::mkError ? QMessageBox::Critical : QMessageBox::Information,
                  QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok);
  box.exec();
}

void TQtToolkit::Synchronize(const std::function<void()>& method) { queue_.Synchronize(method); }

void TQtToolkit::SendMessage(const std::function<void(const std::function<void()>& reply)>& procedure) {
  queue_.Send(procedure);
}

void TQtToolkit::Post(const std::function<void()>& method) { queue_.Post(method); }

void TQtToolkit::WaitServing(const std::function<bool()>& done) { queue_.WaitServing(done); }

void TQtToolkit::WakeWaiters() {
  queue_.WakeWaiters();
  // A wait outside blocks in Qt's own loop, which only an event wakes.
  if (outsideWaits_ > 0) QCoreApplication::postEvent(receiver_, new QEvent(WakeEvent));
}

void TQtToolkit::WaitOutside(const std::function<bool()>& done) {
  // Off the user-interface thread there is no Qt loop to keep running, so the call blocks in the
  // queue until woken.
  if (!queue_.OnUiThread()) {
    queue_.WaitWoken(done);
    return;
  }
  // The count tells WakeWaiters to post an event, because processEvents with WaitForMoreEvents
  // sleeps until some event arrives. Counting rather than a flag keeps nested waits right.
  ++outsideWaits_;
  while (!done())
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::ExcludeUserInputEvents |
                                    QEventLoop::WaitForMoreEvents);
  --outsideWaits_;
}
