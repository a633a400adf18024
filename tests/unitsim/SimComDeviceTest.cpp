// What the simulated platform adds to the shipped stream device (tested with the serial tests): port names
// that exist and open once, adapters that are pulled out and plugged back, and a line that only carries
// bytes sent with its own settings.
#include <gtest/gtest.h>

#include <thread>

#include "UnitSimTestSupport.h"
#include "toolkit/VirtualToolkit.h"
#include "unitsim/SimComPlatform.h"

using namespace ComApi;

namespace {

std::unique_ptr<TComDevice> Open(TSimComPlatform& platform, const std::string& name) {
  return platform.CreateFile("\\\\.\\" + name, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED);
}

struct SimDevice : ::testing::Test {
  TVirtualToolkit tk;
  TSimComPlatform platform{tk};
  TSimBus& bus = platform.AddPort("COM3");
  TSimUnit& unit = bus.AddUnit(3);
  std::unique_ptr<TComDevice> device = Open(platform, "COM3");

  uint32_t Inbox() {
    uint32_t errors;
    TComStat stat;
    EXPECT_TRUE(device->ClearCommError(errors, stat));
    return stat.cbInQue;
  }
};

TEST_F(SimDevice, AnUnpluggedAdapterFailsItsWaitAndTransfersAndFreesItsName) {
  ASSERT_TRUE(device->SetCommMask(EV_RXCHAR));
  auto waiter = device->CreateAsyncRecord(), record = device->CreateAsyncRecord();
  auto stop = platform.CreateEvent(true, false);
  uint32_t mask = 0;
  EXPECT_FALSE(device->WaitCommEvent(mask, *waiter));
  platform.Unplug("COM3");
  EXPECT_EQ(device->WaitForStopOrRecord(*stop, *waiter), WAIT_FAILED);
  EXPECT_EQ(platform.GetLastError(), SimError::Unplugged);
  // The clock waits until the event thread has reported the loss, which it has once it clears the mask.
  EXPECT_FALSE(bus.Quiescent());
  ASSERT_TRUE(device->SetCommMask(0));
  EXPECT_TRUE(bus.Quiescent());

  uint8_t b = 0;
  uint32_t errors;
  TComStat stat;
  EXPECT_FALSE(device->WriteFile(&b, 1, *record));
  EXPECT_EQ(platform.GetLastError(), SimError::Unplugged);
  EXPECT_FALSE(device->ReadFile(&b, 1, *record));
  EXPECT_EQ(platform.GetLastError(), SimError::Unplugged);
  EXPECT_FALSE(device->ClearCommError(errors, stat));
  EXPECT_FALSE(device->WaitCommEvent(mask, *waiter));
  EXPECT_TRUE(platform.Device("COM3") == nullptr);

  EXPECT_TRUE(Open(platform, "COM3") == nullptr);
  EXPECT_EQ(platform.GetLastError(), ERROR_FILE_NOT_FOUND);
  platform.Replug("COM3");
  auto again = Open(platform, "COM3");
  ASSERT_TRUE(again != nullptr);  // the dead handle does not hold the name
  EXPECT_TRUE(device->CloseHandle());
}

TEST_F(SimDevice, PortNamesOpenOnceAndErrorsStayWithTheirThread) {
  EXPECT_TRUE(Open(platform, "COM9") == nullptr);
  EXPECT_EQ(platform.GetLastError(), ERROR_FILE_NOT_FOUND);
  uint32_t otherThread = 0;
  std::thread([&] {
    EXPECT_TRUE(Open(platform, "COM3") == nullptr);
    otherThread = platform.GetLastError();
  }).join();
  EXPECT_EQ(otherThread, ERROR_ACCESS_DENIED);
  // Not ERROR_FILE_NOT_FOUND still: on Windows the join's own system calls may clear this thread's number.
  EXPECT_NE(platform.GetLastError(), ERROR_ACCESS_DENIED) << "the other thread's error is its own";

  EXPECT_TRUE(device->CloseHandle());
  EXPECT_FALSE(device->CloseHandle());
  uint32_t status;
  EXPECT_FALSE(device->GetCommModemStatus(status));
  EXPECT_TRUE(Open(platform, "com3") != nullptr);

  platform.AddPort("/dev/ttyUSB0");
  EXPECT_EQ(platform.AdapterPortNames(), (std::vector<std::string>{"/dev/ttyUSB0"}));
}

TEST_F(SimDevice, TheUnitsHearNothingAtTheWrongBaudRate) {
  TDcb dcb = platform.Device("COM3")->CommState();
  dcb.ByteSize = 9;
  EXPECT_FALSE(device->SetCommState(dcb));
  EXPECT_EQ(platform.GetLastError(), SimError::ERROR_INVALID_PARAMETER);
  dcb.ByteSize = 8;
  dcb.BaudRate = 9600;
  ASSERT_TRUE(device->SetCommState(dcb));
  auto record = device->CreateAsyncRecord();
  const auto request = Identify(3);
  ASSERT_TRUE(device->WriteFile(request.data(), uint32_t(request.size()), *record));
  bus.RunDue(100'000);
  EXPECT_EQ(Inbox(), 0u);
  ASSERT_EQ(bus.Trace().size(), 1u);
  EXPECT_TRUE(bus.Trace()[0].Garbled);
}

}  // namespace
