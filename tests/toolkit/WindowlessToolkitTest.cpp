// The binding without windows on the system's clock: timers fire in the order they were started, a wait
// sleeps rather than spins, and work handed over from another thread wakes it at once.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/TestEnvironment.h"
#include "toolkit/WindowlessToolkit.h"

TEST(WindowlessToolkit, WaitsSleepUntilTheNextTimerOrWorkHandedOver) {
  TWindowlessToolkit tk;
  SetToolkit(&tk);
  auto reply = tk.CreateTimer(), probe = tk.CreateTimer();
  std::vector<std::string> fired;
  reply->SetInterval(250);
  probe->SetInterval(250);
  reply->OnTimer = [&] {
    fired.push_back("reply");
    reply->SetEnabled(false);
  };
  probe->OnTimer = [&] {
    fired.push_back("probe");
    probe->SetEnabled(false);
  };
  const double cpu = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  reply->SetEnabled(true);
  probe->SetEnabled(true);
  while (probe->Enabled()) tk.ProcessMessages();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_EQ(fired, (std::vector<std::string>{"reply", "probe"})) << "the probe's wait ends after its reply timer";
  EXPECT_LT(CpuSeconds() - cpu, 0.1) << "a quarter of a second of waiting took the CPU";

  // A worker's call runs on this thread, long before any timer is due.
  bool ran = false;
  probe->SetInterval(60'000);
  probe->SetEnabled(true);
  std::thread worker([&] { tk.Synchronize([&] { ran = true; }); });
  const auto handed = std::chrono::steady_clock::now();
  while (!ran) tk.ProcessMessages();
  worker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - handed, std::chrono::seconds(10));
  SetToolkit(nullptr);
}
