/*
 * Walks tagged blocks in place: the spans returned point into the caller's bytes, which must
 * outlive them. Malformed data end a walk without an error, and iptcTextItems still returns the
 * items gathered before that point.
 */
#include "formats/photoshop/psd_resources.h"

#include <array>

#include "formats/photoshop/psd_file.h"
#include "velumar/bytes.h"

namespace velumar::photoshop {

std::optional<std::span<const uint8_t>> findResource(std::span<const uint8_t> resources, uint16_t id) {
  if (resources.size() < kSmallestResources) return std::nullopt;
  ByteReader r(resources);
  while (r.remaining() > 0) {
    if (r.u32be() != kResourceSignature) return std::nullopt;
    const uint16_t blockId = r.u16be();
    const uint8_t nameLength = r.u8();
    r.skip(nameLength);
    // Length byte and name together fill an even count: an empty name in the first block moves the
    // offset from 6 to 7, then to 8.
    if (r.offset() % 2) r.skip(1);
    const uint32_t size = r.u32be();
    if (!r.ok() || size > r.remaining()) return std::nullopt;
    const auto data = r.bytes(size);
    if (blockId == id) return data;
    // The size leaves out the pad byte, so 5 data bytes take up 6; the last block may lack it.
    if (r.offset() % 2 && r.remaining() > 0) r.skip(1);
  }
  return std::nullopt;
}

std::optional<std::pair<Fixed, Fixed>> findResolution(std::span<const uint8_t> resources) {
  const auto data = findResource(resources, kResolutionResource);
  // The vertical value is read from bytes 8 to 11, hence the minimum of 12.
  if (!data || data->size() < 12) return std::nullopt;
  return std::pair{static_cast<Fixed>(loadU32be(data->data())), static_cast<Fixed>(loadU32be(data->data() + 8))};
}

std::vector<IptcText> iptcTextItems(std::span<const uint8_t> block) {
  struct Mapping {
    uint8_t dataset;
    OSType type;
  };
  static constexpr std::array<Mapping, 5> kTextDatasets{{
      {55, 0xA9646179},   // date created: (c)day
      {105, 0xA96E616D},  // headline: (c)nam
      {115, 0xA9737263},  // source: (c)src
      {116, 0xA9637079},  // rights notice: (c)cpy
      {120, 0xA9696E66},  // caption: (c)inf
  }};
  std::vector<IptcText> items;
  ByteReader r(block);
  // Marker, record, dataset and length take 5 bytes; a shorter tail is ignored.
  while (r.remaining() >= 5) {
    const uint8_t marker = r.u8();
    const uint8_t record = r.u8();
    const uint8_t dataset = r.u8();
    const uint16_t length = r.u16be();
    if (marker != 0x1C || length > r.remaining()) break;
    const auto data = r.bytes(length);
    // Envelope records (record 1, such as the character set 1:90) may come
    // first; only application records carry the texts.
    if (record != 2) continue;
    // A dataset that occurs twice gives two items; unlisted ones are dropped.
    for (const auto& m : kTextDatasets)
      if (m.dataset == dataset) items.push_back({m.type, data});
  }
  return items;
}

}  // namespace velumar::photoshop
