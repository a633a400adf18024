/*
 * Carries out the requests a simulated unit hears against its register file, register pointer and
 * descriptor table, and shapes each reply by the unit's faults. Answer counts down and collects
 * the faults that apply. It may give an empty plan for a silent or slow unit, and otherwise sets
 * the delay and calls Execute, which changes registers or the address and builds the frame through
 * Reply. Oversize and ShapeReply then work on the bytes, so a spoiled reply still follows a
 * command that was carried out.
 */
#include "unitsim/SimUnit.h"

#include <algorithm>

#include "link/Frame.h"
#include "link/FrameCrc.h"

namespace {
bool Refusing(uint8_t status) { return status == statusDeviceFault || status == statusNotSupported; }
}  // namespace

const char* ReplyHeaderName(TReplyHeader header) {
  switch (header) {
    case TReplyHeader::rhSwapped: return "swapped";
    case TReplyHeader::rhFixed: return "fixed";
    default: return "echo";
  }
}

// The seed is the address plus one times an odd constant, so it is never zero, differs for each
// address and repeats on every run.
TSimUnit::TSimUnit(uint8_t address) : Address(address), jitterState_(0x9E3779B97F4A7C15ull * (address + 1u)) {
  LoadFactoryDefaults();
}

std::optional<TSimDescriptor> TSimUnit::Descriptor(uint8_t valueCode) const {
  auto it = descriptors_.find(valueCode);
  if (it == descriptors_.end()) return std::nullopt;
  return it->second;
}

void TSimUnit::SetDescriptor(uint8_t valueCode, const TSimDescriptor& descriptor) {
  descriptors_[valueCode] = descriptor;
}

bool TSimUnit::IsDescriptorCode(uint8_t code) const {
  // A descriptor is read one above its value's code: with a descriptor for 0x42, code 0x43 gives
  // true. Code 0 never does.
  return code > 0 && descriptors_.count(uint8_t(code - 1)) > 0;
}

void TSimUnit::LoadFactoryDefaults() {
  registers_.fill(0);
  descriptors_.clear();
  pointer_ = 0;
  auto value = [&](uint8_t code, TSimDescriptor d) {
    descriptors_[code] = d;
    registers_[code] = d.Default;
  };
  value(0x08, {0, 7, 0, 1});      // logo 1 choice
  value(0x0A, {0, 7, 1, 1});      // logo 2 choice
  value(0x0C, {0, 248, 16, 8});   // logo 1 position, horizontal
  value(0x0E, {0, 240, 16, 4});   // logo 1 position, vertical
  value(0x10, {0, 248, 232, 8});  // logo 2 position, horizontal
  value(0x12, {0, 240, 16, 4});   // logo 2 position, vertical
  value(0x14, {0, 31, 8, 1});     // line delay
  // Each channel block has the same layout at its base; the descriptors make base+1, base+3,
  // base+5 and base+7 read-only.
  for (uint8_t base : ChannelBases) {
    value(base + 0x00, {0, 7, 3, 1});      // luma/chroma delay
    value(base + 0x02, {0, 255, 128, 1});  // brightness
    value(base + 0x04, {0, 255, 128, 1});  // contrast
    value(base + 0x06, {0, 255, 128, 1});  // saturation
    registers_[base + 0x08] = 1;           // AGC on
    registers_[base + 0x0A] = 0;           // VTR off
    registers_[base + 0x10] = 1;           // substitution on
    registers_[base + 0x12] = 0;           // auxiliary input off
    registers_[base + 0x14] = 0;           // titles off
  }
  // Logo and colour-bar switches as delivered; the high bits are the unit's own and must survive a switch.
  registers_[0x4C] = 0x01;
  registers_[0x6C] = 0x02;
  registers_[0x8C] = 0x00;
  registers_[0xAC] = 0x03;
  registers_[0x4E] = 0x00;
  registers_[0x6E] = 0x00;
  registers_[0x8E] = 0x01;
  registers_[0xAE] = 0x80;
}

bool TSimUnit::Hears(const TWireFrame& request) const {
  return request.Kind == TTraceKind::tkFrame && request.CrcOk && request.Address == Address;
}

std::vector<uint8_t> TSimUnit::Reply(const TWireFrame& request, const std::vector<uint8_t>& data,
                                     uint8_t status) const {
  std::vector<uint8_t> frame = BuildFrame(request.Address, request.Command, data, status);
  // An echo frame goes out as BuildFrame made it. The other headers overwrite header bytes, so the
  // checksum is computed again over all but the last two bytes and stored low byte first.
  if (ReplyHeader == TReplyHeader::rhEcho) return frame;
  if (ReplyHeader == TReplyHeader::rhSwapped) {
    frame[FrameAddressOffset] = 0xFF;
    frame[FrameAddressOffset + 1] = Address;
  } else {
    std::copy(std::begin(FixedReplyHeader), std::end(FixedReplyHeader), frame.begin());
  }
  const size_t body = frame.size() - 2;
  const uint16_t crc = FrameCrc(frame.data(), body);
  frame[body] = uint8_t(crc & 0xFF);
  frame[body + 1] = uint8_t(crc >> 8);
  return frame;
}

std::vector<uint8_t> TSimUnit::Execute(const TWireFrame& request, uint8_t status,
                                       std::vector<TUnitChange>& changes) {
  const auto& data = request.Data;
  if (Refusing(status)) return Reply(request, {}, status);
  auto refuse = [&] { return Reply(request, {}, statusNotSupported); };
  switch (request.Command) {
    case cmdSelect:
      if (data.empty()) return refuse();
      pointer_ = data[0];
      return Reply(request, {}, status);
    case cmdWrite: {
      // Every target is checked before any is written, so a write that reaches a descriptor code
      // changes nothing. Codes wrap at 256: with the pointer at 0xFE, three bytes go to 0xFE, 0xFF
      // and 0x00. The pointer itself does not move.
      for (size_t i = 0; i < data.size(); ++i)
        if (IsDescriptorCode(uint8_t(pointer_ + i))) return refuse();
      for (size_t i = 0; i < data.size(); ++i) {
        const uint8_t code = uint8_t(pointer_ + i);
        TUnitChange change;
        change.TimeUs = request.EndUs;
        change.Unit = Address;
        change.Register = code;
        change.Old = registers_[code];
        change.New = data[i];
        registers_[code] = data[i];
        changes.push_back(change);
      }
      return Reply(request, {}, status);
    }
    case cmdRead: {
      if (data.empty()) return refuse();
      const size_t count = data[0];
      std::vector<uint8_t> reply(count);
      // At a descriptor code the first four bytes are the descriptor's fields and the rest come
      // from the registers: pointer 0x43 with count 6 gives minimum, maximum, default and step,
      // then registers 0x47 and 0x48. A count of 0 gives no data.
      auto descriptor = IsDescriptorCode(pointer_) ? Descriptor(uint8_t(pointer_ - 1)) : std::nullopt;
      for (size_t i = 0; i < count; ++i) {
        if (descriptor && i < 4) {
          const uint8_t fields[4] = {descriptor->Minimum, descriptor->Maximum, descriptor->Default,
                                     descriptor->Step};
          reply[i] = fields[i];
        } else {
          reply[i] = registers_[uint8_t(pointer_ + i)];
        }
      }
      return Reply(request, reply, status);
    }
    case cmdIdentify: return Reply(request, {}, status);
    // The change records the old address as both Unit and Old, and the reply is built after
    // Address holds the new one.
    case cmdSetAddress: {
      if (data.empty()) return refuse();
      TUnitChange change;
      change.TimeUs = request.EndUs;
      change.Unit = Address;
      change.AddressChange = true;
      change.Old = Address;
      change.New = data[0];
      Address = data[0];
      changes.push_back(change);
      return Reply(request, {}, status);
    }
    default: return refuse();
  }
}

TReplyPlan TSimUnit::Answer(const TWireFrame& request, std::vector<TUnitChange>& changes) {
  std::vector<TSimFault> active;
  // A count above zero is spent once per matching request, and the fault is dropped when it
  // reaches zero; a negative count never runs down. Counts are spent even when the unit then stays
  // silent or ignores the request.
  for (auto& f : faults_)
    if (f.Applies(request.Command)) {
      active.push_back(f);
      if (f.Remaining > 0) --f.Remaining;
    }
  std::erase_if(faults_, [](const TSimFault& f) { return f.Remaining == 0; });

  TReplyPlan plan;
  for (const auto& f : active)
    if (f.Kind == TFaultKind::fkSilent) return plan;
  // A slow unit drops a request that starts before LastReplyEndUs + SlowGapUs, without acting on
  // it.
  if (SlowGapUs > 0 && request.StartUs < LastReplyEndUs + SlowGapUs) return plan;

  uint8_t status = ReplyStatus;
  for (const auto& f : active)
    if (f.Kind == TFaultKind::fkStatus) status = f.Status;
  plan.DelayUs = ReplyDelayUs;
  if (ReplyJitterUs > 0) {
    jitterState_ ^= jitterState_ << 13;
    jitterState_ ^= jitterState_ >> 7;
    jitterState_ ^= jitterState_ << 17;
    // The extra delay is the state modulo jitter + 1, so with 2000 microseconds it runs from 0 to
    // 2000 inclusive.
    plan.DelayUs += int64_t(jitterState_ % uint64_t(ReplyJitterUs + 1));
  }
  plan.Bytes = Execute(request, status, changes);
  for (const auto& f : active)
    if (f.Kind == TFaultKind::fkOversize) {
      // The data between header and checksum is zero-padded or cut to the fault's length, then
      // rebuilt with the status the reply already carried.
      std::vector<uint8_t> data(plan.Bytes.begin() + FrameDataOffset, plan.Bytes.end() - 2);
      data.resize(f.Length, 0x00);
      plan.Bytes = Reply(request, data, plan.Bytes[FrameStatusOffset]);
    }
  ShapeReply(active, plan);
  return plan;
}
