// Photoshop files built field by field for tests and fuzz seeds: header,
// colour mode data, resources, layer records with their channel data, and
// the composite image data.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "formats/photoshop/psd_pack.h"
#include "velumar/bytes.h"
#include "velumar/fourcc.h"

namespace velumar::psdtest {

struct Layer {
  int32_t top = 0, left = 0, bottom = 0, right = 0;
  // Each channel's data as stored: its compression code first.
  std::vector<std::vector<uint8_t>> channels;
  OSType blendMode = fourcc("norm");
  uint8_t opacity = 255, clipping = 0, flags = 0;
  std::string name;
  std::u16string unicodeName;  // a "luni" block when not empty
};

struct File {
  uint16_t version = 1;
  uint16_t channels = 3;
  uint32_t height = 1, width = 1;
  uint16_t bits = 8;
  uint16_t mode = 3;
  std::vector<uint8_t> colorData;
  std::vector<uint8_t> resources;
  std::vector<Layer> layers;
  bool negativeLayerCount = false;
  uint16_t compression = 0;
  std::vector<uint8_t> imageData;  // after the compression code
};

inline std::vector<uint8_t> build(const File& f) {
  ByteWriter w;
  w.u32be(fourcc("8BPS"));
  w.u16be(f.version);
  w.zeros(6);
  w.u16be(f.channels);
  w.u32be(f.height);
  w.u32be(f.width);
  w.u16be(f.bits);
  w.u16be(f.mode);
  w.u32be(static_cast<uint32_t>(f.colorData.size()));
  w.append(f.colorData);
  w.u32be(static_cast<uint32_t>(f.resources.size()));
  w.append(f.resources);
  if (f.layers.empty()) {
    w.u32be(0);
  } else {
    const std::size_t sectionLength = w.placeholder32();
    const std::size_t infoLength = w.placeholder32();
    const auto count = static_cast<int16_t>(f.layers.size());
    w.i16be(f.negativeLayerCount ? static_cast<int16_t>(-count) : count);
    for (const auto& l : f.layers) {
      w.i32be(l.top), w.i32be(l.left), w.i32be(l.bottom), w.i32be(l.right);
      w.u16be(static_cast<uint16_t>(l.channels.size()));
      for (std::size_t c = 0; c < l.channels.size(); ++c) {
        w.i16be(static_cast<int16_t>(c) - (l.channels.size() > 3 ? 1 : 0));
        w.u32be(static_cast<uint32_t>(l.channels[c].size()));
      }
      w.u32be(fourcc("8BIM"));
      w.u32be(l.blendMode);
      w.u8(l.opacity), w.u8(l.clipping), w.u8(l.flags), w.u8(0);
      const std::size_t extra = w.placeholder32();
      const std::size_t extraStart = w.size();
      w.u32be(0);  // no mask
      w.u32be(0);  // no blending ranges
      w.u8(static_cast<uint8_t>(l.name.size()));
      w.append(l.name.data(), l.name.size());
      while ((w.size() - extraStart - 8) % 4) w.u8(0);
      if (!l.unicodeName.empty()) {
        w.u32be(fourcc("8BIM"));
        w.u32be(fourcc("luni"));
        w.u32be(static_cast<uint32_t>(4 + 2 * l.unicodeName.size()));
        w.u32be(static_cast<uint32_t>(l.unicodeName.size()));
        for (char16_t c : l.unicodeName) w.u16be(static_cast<uint16_t>(c));
      }
      w.patch32be(extra, static_cast<uint32_t>(w.size() - extraStart));
    }
    for (const auto& l : f.layers)
      for (const auto& c : l.channels) w.append(c);
    w.patch32be(infoLength, static_cast<uint32_t>(w.size() - infoLength - 4));
    w.u32be(0);  // global mask info
    w.patch32be(sectionLength, static_cast<uint32_t>(w.size() - sectionLength - 4));
  }
  w.u16be(f.compression);
  w.append(f.imageData);
  return w.take();
}

// Planes (one per channel, rows of rowBytes) as raw data.
inline std::vector<uint8_t> rawData(const std::vector<std::vector<uint8_t>>& planes) {
  std::vector<uint8_t> out;
  for (const auto& p : planes) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Planes as the composite's run-length data: every channel's row lengths,
// then every channel's packed rows.
inline std::vector<uint8_t> packedData(const std::vector<std::vector<uint8_t>>& planes, std::size_t rowBytes) {
  ByteWriter tables;
  std::vector<uint8_t> rows;
  for (const auto& p : planes) {
    for (std::size_t at = 0; at < p.size(); at += rowBytes) {
      std::vector<uint8_t> packed(photoshop::packedRowBound(rowBytes));
      packed.resize(photoshop::packRow(p.data() + at, rowBytes, 1, packed.data()));
      tables.u16be(static_cast<uint16_t>(packed.size()));
      rows.insert(rows.end(), packed.begin(), packed.end());
    }
  }
  auto out = tables.take();
  out.insert(out.end(), rows.begin(), rows.end());
  return out;
}

// One layer channel: its code, then raw rows or its row lengths and rows.
inline std::vector<uint8_t> layerChannel(const std::vector<uint8_t>& plane, std::size_t rowBytes, bool packed) {
  ByteWriter w;
  w.u16be(packed ? 1 : 0);
  auto body = packed ? packedData({plane}, rowBytes) : plane;
  w.append(body);
  return w.take();
}

// A resource block.
inline void addResource(std::vector<uint8_t>& resources, uint16_t id, const std::vector<uint8_t>& data) {
  ByteWriter w;
  w.u32be(fourcc("8BIM"));
  w.u16be(id);
  w.u16be(0);  // empty name, padded
  w.u32be(static_cast<uint32_t>(data.size()));
  w.append(data);
  if (data.size() % 2) w.u8(0);
  resources.insert(resources.end(), w.bytes().begin(), w.bytes().end());
}

inline std::vector<uint8_t> resolutionData(uint32_t horizontal, uint32_t vertical) {
  ByteWriter w;
  w.u32be(horizontal), w.u16be(1), w.u16be(1), w.u32be(vertical), w.u16be(1), w.u16be(1);
  return w.take();
}

}  // namespace velumar::psdtest
