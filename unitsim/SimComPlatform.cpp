/*
 * Keeps a table of port names, each on a simulated bus, and answers the serial code's platform
 * calls from it. AddPort records a name and gives each distinct bus one virtual clock. CreateFile
 * looks the name up and attaches a new device as the bus's host. Unplug and Replug flip a port's
 * presence: the first fails the open device, and the second calls the watches on that name, which
 * add and remove themselves from the shared watch list.
 */
#include "unitsim/SimComPlatform.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include "serial/platform/SystemErrors.h"
#include "unitsim/SimVirtualTime.h"

using namespace ComApi;

namespace {
std::string Upper(std::string s) {
  for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The port name in a device path as the port forms it ("\\.\COM3").
std::string BareName(const std::string& path) { return path.rfind("\\\\.\\", 0) == 0 ? path.substr(4) : path; }

// True for COM followed only by digits whose value is 1 to 10, in any case: "com03" counts as 3,
// while "COM", "COM11" and "COM1A" do not.
bool IsNumberedComName(const std::string& name) {
  const std::string u = Upper(name);
  if (u.size() < 4 || u.compare(0, 3, "COM") != 0) return false;
  if (!std::all_of(u.begin() + 3, u.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return false;
  const int n = std::stoi(u.substr(3));
  return n >= 1 && n <= 10;
}
}  // namespace

TSimComPlatform::TSimComPlatform(TVirtualToolkit& toolkit) : toolkit_(toolkit) {}

// Members are destroyed in reverse order of declaration, which would drop ports_ and driven_ (and
// with them perhaps the last hold on a bus) before virtualTime_; clearing first keeps each bus
// alive under its clock.
TSimComPlatform::~TSimComPlatform() {
  // The clocks let go of their buses while these still exist.
  virtualTime_.clear();
}

// Two port names on one bus share a clock, and driven_ keeps every driven bus alive even after its
// name is given another.
void TSimComPlatform::Drive(const std::shared_ptr<TSimBus>& bus) {
  for (auto& b : driven_)
    if (b == bus) return;
  driven_.push_back(bus);
  virtualTime_.push_back(std::make_unique<TSimVirtualTime>(toolkit_, *bus));
}

TSimComPlatform::TPort* TSimComPlatform::Find(const std::string& name) {
  const std::string key = Upper(name);
  for (auto& p : ports_)
    if (Upper(p.Name) == key) return &p;
  return nullptr;
}

TSimBus& TSimComPlatform::AddPort(const std::string& name) {
  auto bus = std::make_shared<TSimBus>();
  AddPort(name, bus);
  return *bus;
}

void TSimComPlatform::AddPort(const std::string& name, std::shared_ptr<TSimBus> bus) {
  if (auto* p = Find(name)) {
    p->Bus = bus;
    p->Present = true;
  } else {
    ports_.push_back({name, bus, true});
  }
  Drive(bus);
}

std::shared_ptr<TSimBus> TSimComPlatform::Bus(const std::string& name) {
  auto* p = Find(name);
  return p ? p->Bus : nullptr;
}

TSimComDevice* TSimComPlatform::Device(const std::string& name) {
  auto* p = Find(name);
  if (!p) return nullptr;
  return dynamic_cast<TSimComDevice*>(p->Bus->AttachedHost());
}

void TSimComPlatform::Unplug(const std::string& name) {
  auto* p = Find(name);
  if (!p) return;
  // The port is marked absent before the device is told, so CreateFile fails with
  // ERROR_FILE_NOT_FOUND from here on; Find ignores presence, so Device still reaches the open
  // device.
  p->Present = false;
  if (auto* device = Device(name)) device->Unplug();
}

class TSimComPlatform::TSimWatch : public TDeviceWatch {
 public:
  TSimWatch(TSimComPlatform& platform, std::string name, std::function<void()> changed)
      : Platform(platform), Name(std::move(name)), Changed(std::move(changed)) {
    Platform.watches_.push_back(this);
  }
  ~TSimWatch() override { std::erase(Platform.watches_, this); }
  TSimComPlatform& Platform;
  const std::string Name;
  const std::function<void()> Changed;
};

void TSimComPlatform::Replug(const std::string& name) {
  auto* p = Find(name);
  if (!p) return;
  p->Present = true;
  // Walks a copy and checks that each watch is still registered before calling it, so a callback
  // that destroys watches cannot leave the loop on a freed one.
  const std::vector<TSimWatch*> watches = watches_;
  for (auto* watch : watches)
    if (std::find(watches_.begin(), watches_.end(), watch) != watches_.end() &&
        Upper(watch->Name) == Upper(p->Name))
      watch->Changed();
}

std::unique_ptr<TDeviceWatch> TSimComPlatform::WatchDevice(const std::string& path,
                                                            std::function<void()> changed) {
  if (!OffersWatches) return nullptr;
  return std::make_unique<TSimWatch>(*this, BareName(path), std::move(changed));
}

std::unique_ptr<TComDevice> TSimComPlatform::CreateFile(const std::string& path, uint32_t access,
                                                        uint32_t shareMode, uint32_t creation, uint32_t flags) {
  // The checks run in order: unknown or unplugged name, then a creation mode other than
  // OPEN_EXISTING. Access, share mode and flags are not looked at.
  auto* p = Find(BareName(path));
  if (!p || !p->Present) {
    SetLastSystemError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (creation != OPEN_EXISTING) {
    SetLastSystemError(SimError::ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto device = std::make_unique<TSimComDevice>(p->Bus);
  // A communications device is never shared, whatever the share mode asks.
  if (!p->Bus->AttachHost(device.get())) {
    // The bus already has a host; the new device is destroyed when the unique_ptr leaves scope.
    SetLastSystemError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  SetLastSystemError(0);
  return device;
}

// Only manual-reset events are asked for (the event thread's stop signal).
std::unique_ptr<TPlatformEvent> TSimComPlatform::CreateEvent(bool, bool initialState) {
  return std::make_unique<TSimEvent>(initialState);
}

uint32_t TSimComPlatform::GetLastError() { return LastSystemError(); }

void TSimComPlatform::Sleep(uint32_t) { std::this_thread::yield(); }

std::vector<std::string> TSimComPlatform::AdapterPortNames() {
  std::vector<std::string> names;
  for (auto& p : ports_)
    if (p.Present && !IsNumberedComName(p.Name)) names.push_back(p.Name);
  return names;
}
