/*
 * Opens a serial device server's port by checking the name, connecting and, for rfc2217, agreeing
 * the options, all on a worker thread while the calling thread waits in RunBesideTheWindow. The
 * other calls map events, errors and sleeps onto the socket layer and the system's error number. A
 * failed open leaves its reason as the last system error and returns null.
 */
#include "serial/platform/net/NetComPlatform.h"

#include <thread>

#include "serial/platform/SystemErrors.h"
#include "serial/platform/net/NetComDevice.h"
#include "serial/platform/net/NetConnect.h"

std::unique_ptr<TComDevice> TNetComPlatform::CreateFile(const std::string& path, uint32_t access,
                                                        uint32_t shareMode, uint32_t creation, uint32_t flags) {
  TNetAddress address;
  // Any creation mode but OPEN_EXISTING, or access with neither read nor write, is refused before
  // any network work; shareMode and flags are not looked at.
  if (!ParseNetPortName(path, address) || creation != ComApi::OPEN_EXISTING ||
      (access & (ComApi::GENERIC_READ | ComApi::GENERIC_WRITE)) == 0) {
    SetLastSystemError(SystemError::InvalidArgument);
    return nullptr;
  }
  std::unique_ptr<TNetComDevice> device;
  uint32_t error = 0;
  RunBesideTheWindow([&] {
    // One deadline covers resolving, every connect attempt and the negotiation, so a 3000 ms Open
    // limit bounds the whole open, not each step.
    const auto deadline = std::chrono::steady_clock::now() + limits_.Open;
    auto socket = std::make_unique<TNetSocket>(limits_.Unacknowledged);
    error = ConnectByDeadline(address, deadline, *socket);
    if (error) return;
    device = std::make_unique<TNetComDevice>(std::move(socket), address.Protocol, limits_.Answers, limits_.Write);
    if (!device->Negotiate(deadline, error)) device.reset();
  });
  if (!device) {
    SetLastSystemError(error);
    return nullptr;
  }
  return device;
}

std::unique_ptr<TPlatformEvent> TNetComPlatform::CreateEvent(bool manualReset, bool initialState) {
  auto event = TNetSocket::NewEvent(manualReset);
  if (event && initialState) event->Set();
  return event;
}

uint32_t TNetComPlatform::GetLastError() { return LastSystemError(); }

void TNetComPlatform::Sleep(uint32_t milliseconds) {
  // Zero only gives up the rest of the time slice rather than sleeping.
  if (milliseconds == 0)
    std::this_thread::yield();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
