// Finding compressors by codec type and preference, and components by
// description.
#include <array>
#include <optional>

#include "host/components/registry.h"
#include "host/operations.h"
#include "velumar/bytes.h"
#include "velumar/codec.h"

namespace velumar::host {
namespace {

constexpr OSType kCompressorType = fourcc("imco");

// The codec information record of a compressor, read from a fresh
// instance; none when it cannot be opened or does not answer.
std::optional<std::array<uint8_t, codec_info::kSize>> informationOf(Component component) {
  const ComponentInstance instance = openInstance(component);
  if (!instance) return std::nullopt;
  std::array<uint8_t, codec_info::kSize> record{};
  const ComponentResult result = host::callComponent(instance, codec_selectors::kGetCodecInfo, record.data());
  hostops::CloseComponentInstance(instance);
  if (result != 0) return std::nullopt;
  return record;
}

// The figure a choice ranks compressors by: higher is better.
uint32_t rank(const std::array<uint8_t, codec_info::kSize>& info, int32_t choice) {
  switch (choice) {
    case -1:  // fastest
      return loadU16be(info.data() + codec_info::kCompressionSpeed);
    case -2:  // best fidelity
      return info[codec_info::kCompressionAccuracy];
    default:  // -3: smallest result
      return info[codec_info::kCompressionLevel];
  }
}

}  // namespace
}  // namespace velumar::host

namespace velumar::hostops {
using namespace host;

Component FindCodecComponent(OSType codecType, int32_t choice) {
  if (choice > 0 || choice < -3) {
    const auto component = static_cast<Component>(choice);
    const auto info = componentInfo(component);
    if (!info || info->description.type != kCompressorType) return 0;
    if (codecType && info->description.subtype != codecType) return 0;
    return component;
  }
  const ComponentDescription wanted{kCompressorType, codecType};
  const Component first = findComponent(wanted);
  if (choice == 0 || !first) return first;
  // The best by the record's figure; among equals, the first registered.
  Component best = 0;
  uint32_t bestRank = 0;
  for (Component c = first; c; c = findComponent(wanted, c)) {
    const auto info = informationOf(c);
    if (!info) continue;
    const uint32_t r = rank(*info, choice);
    if (!best || r > bestRank) best = c, bestRank = r;
  }
  return best ? best : first;
}

Component NextMatchingComponent(Component previous, OSType type, OSType subtype, OSType manufacturer, uint32_t flags,
                                uint32_t flagsMask) {
  return findComponent({type, subtype, manufacturer, flags, flagsMask}, previous);
}

}  // namespace velumar::hostops
