// Shared helpers of the TIFF core tests: temporary folders, peer tool runs,
// a hand-built TIFF writer for cases the peers will not write, and a decode
// of a whole image the way the importer and decompressor see it.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "formats/tiff/decode.h"
#include "formats/tiff/describe.h"
#include "formats/tiff/fax_bridge.h"
#include "formats/tiff/plan.h"
#include "velumar/bytes.h"

namespace tifftest {

namespace fs = std::filesystem;
using namespace velumar;
using namespace velumar::tiff;

inline std::vector<uint8_t> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A folder under the system temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("velumar-tiff-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Runs a shell command; its output goes to a log beside the files.
inline bool run(const std::string& command, const fs::path& log) {
  const std::string full = "(" + command + ") >>'" + log.string() + "' 2>&1";
  return std::system(full.c_str()) == 0;
}

// Debian's interpreter, which has Pillow and numpy (the first python3 on
// PATH may not).
inline const char* kPython = "/usr/bin/python3";

// A PAM (P7) image.
inline void writePam(const fs::path& path, uint32_t w, uint32_t h, uint32_t depth, uint32_t maxval,
                     const char* tupltype, const std::vector<uint16_t>& samples) {
  std::string head = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) + "\nDEPTH " +
                     std::to_string(depth) + "\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE " + tupltype +
                     "\nENDHDR\n";
  std::vector<uint8_t> bytes(head.begin(), head.end());
  for (uint16_t s : samples) {
    if (maxval > 255) bytes.push_back(static_cast<uint8_t>(s >> 8));
    bytes.push_back(static_cast<uint8_t>(s));
  }
  writeFile(path, bytes);
}

// ---- Hand-built TIFF files --------------------------------------------------

// Writes directories entry by entry in the order given (so a test can make
// an unsorted directory), with out-of-line values after each directory and
// data blobs after the header.
class TiffBuilder {
 public:
  explicit TiffBuilder(ByteOrder order = ByteOrder::little) : order_(order) { dirs_.emplace_back(); }

  struct Field {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> bytes;  // values in file order
    bool rawValueField = false;  // bytes are the 4-byte value field itself
  };

  // A blob placed after the header; returns its file offset.
  uint32_t blob(const std::vector<uint8_t>& bytes) {
    const uint32_t at = 8 + blobSize();
    blobs_.push_back(bytes);
    if (bytes.size() % 2) blobs_.back().push_back(0);
    return at;
  }

  TiffBuilder& add(uint16_t tag, uint16_t type, const std::vector<uint32_t>& values) {
    ByteWriter w(order_);
    for (uint32_t v : values) {
      const uint32_t size = elementSize(type);
      if (size == 1) w.u8(static_cast<uint8_t>(v));
      else if (size == 2) w.u16(static_cast<uint16_t>(v));
      else w.u32(v);
    }
    dirs_.back().push_back({tag, type, static_cast<uint32_t>(values.size()), w.take(), false});
    return *this;
  }
  TiffBuilder& shortTag(uint16_t tag, uint32_t v) { return add(tag, kShort, {v}); }
  TiffBuilder& longTag(uint16_t tag, uint32_t v) { return add(tag, kLong, {v}); }
  TiffBuilder& rational(uint16_t tag, std::vector<std::pair<uint32_t, uint32_t>> values) {
    ByteWriter w(order_);
    for (auto [n, d] : values) w.u32(n), w.u32(d);
    dirs_.back().push_back({tag, kRational, static_cast<uint32_t>(values.size()), w.take(), false});
    return *this;
  }
  TiffBuilder& bytes(uint16_t tag, uint16_t type, const std::vector<uint8_t>& raw) {
    dirs_.back().push_back({tag, type, static_cast<uint32_t>(raw.size() / elementSize(type)), raw, false});
    return *this;
  }
  // An entry whose count and 4-byte value field are given as they are
  // (for example a count far beyond the file with any offset).
  TiffBuilder& rawEntry(uint16_t tag, uint16_t type, uint32_t count, uint32_t valueField) {
    ByteWriter w(order_);
    w.u32(valueField);
    dirs_.back().push_back({tag, type, count, w.take(), true});
    return *this;
  }
  TiffBuilder& nextDirectory() {
    dirs_.emplace_back();
    return *this;
  }
  // Link of the last directory, instead of the next one (or 0).
  TiffBuilder& lastLink(uint32_t link) {
    lastLink_ = link;
    return *this;
  }

  // A one-strip image: dimensions, BitsPerSample, photometric and the data.
  TiffBuilder& simpleImage(uint32_t w, uint32_t h, std::vector<uint32_t> bits, uint32_t photometric,
                           const std::vector<uint8_t>& data, uint32_t compression = 1) {
    const uint32_t at = blob(data);
    longTag(tag::kImageWidth, w);
    longTag(tag::kImageLength, h);
    add(tag::kBitsPerSample, kShort, bits);
    shortTag(tag::kCompression, compression);
    shortTag(tag::kPhotometric, photometric);
    longTag(tag::kStripOffsets, at);
    shortTag(tag::kSamplesPerPixel, static_cast<uint32_t>(bits.size()));
    longTag(tag::kRowsPerStrip, h);
    longTag(tag::kStripByteCounts, static_cast<uint32_t>(data.size()));
    return *this;
  }

  std::vector<uint8_t> build() const {
    std::vector<std::pair<uint32_t, uint32_t>> links;  // (position, value)
    ByteWriter w(order_);
    w.u8(order_ == ByteOrder::little ? 'I' : 'M');
    w.u8(order_ == ByteOrder::little ? 'I' : 'M');
    w.u16(42);
    w.u32(8 + blobSize());
    for (const auto& b : blobs_) w.append(b);
    for (std::size_t d = 0; d < dirs_.size(); ++d) {
      const auto& entries = dirs_[d];
      const uint32_t dirAt = static_cast<uint32_t>(w.size());
      uint32_t valuesAt = dirAt + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
      std::vector<uint8_t> values;
      w.u16(static_cast<uint16_t>(entries.size()));
      for (const Field& f : entries) {
        w.u16(f.tag);
        w.u16(f.type);
        w.u32(f.count);
        if (f.rawValueField || f.bytes.size() <= 4) {
          std::vector<uint8_t> field = f.bytes;
          field.resize(4, 0);
          w.append(field);
        } else {
          w.u32(valuesAt + static_cast<uint32_t>(values.size()));
          values.insert(values.end(), f.bytes.begin(), f.bytes.end());
          if (values.size() % 2) values.push_back(0);
        }
      }
      const uint32_t nextAt = static_cast<uint32_t>(w.size());
      w.u32(0);
      w.append(values);
      if (d + 1 < dirs_.size()) links.push_back({nextAt, static_cast<uint32_t>(w.size())});
      else if (lastLink_) links.push_back({nextAt, lastLink_});
    }
    std::vector<uint8_t> out = w.take();
    for (auto [at, value] : links) {
      for (int i = 0; i < 4; ++i) {
        const int shift = order_ == ByteOrder::little ? 8 * i : 8 * (3 - i);
        out[at + static_cast<uint32_t>(i)] = static_cast<uint8_t>(value >> shift);
      }
    }
    return out;
  }

 private:
  uint32_t blobSize() const {
    uint32_t n = 0;
    for (const auto& b : blobs_) n += static_cast<uint32_t>(b.size());
    return n;
  }

  ByteOrder order_;
  std::vector<std::vector<uint8_t>> blobs_;
  std::vector<std::vector<Field>> dirs_;
  uint32_t lastLink_ = 0;
};

// ---- Whole-image decode -----------------------------------------------------

// A destination of the plan's padded size, like the host's, filled with a
// marker byte so unwritten pixels show.
class ImageSink final : public PixelSink {
 public:
  static constexpr uint8_t kUnwritten = 0xCD;
  explicit ImageSink(const DecodePlan& plan)
      : rowBytes_(static_cast<std::size_t>(destinationRowBytes(plan.format, plan.paddedWidth))),
        bitsPerPixel_(plan.destinationBitsPerPixel()),
        height_(plan.paddedHeight),
        pixels_(rowBytes_ * plan.paddedHeight, kUnwritten) {}

  uint8_t* row(uint32_t y, uint32_t x) override {
    if (y >= height_) return nullptr;
    return pixels_.data() + y * rowBytes_ + (uint64_t(x) * bitsPerPixel_) / 8;
  }
  Status unitDone(uint32_t done, uint32_t) override {
    ++units;
    return stopAfter && done >= stopAfter ? Status::fail(Fault::stopped, "stopped") : Status::success();
  }

  // The image's own rows: width pixels of each of height rows.
  std::vector<uint8_t> cropped(uint32_t width, uint32_t height) const {
    const std::size_t bytes = (std::size_t(width) * bitsPerPixel_ + 7) / 8;
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < height; ++y)
      out.insert(out.end(), pixels_.begin() + static_cast<std::ptrdiff_t>(y * rowBytes_),
                 pixels_.begin() + static_cast<std::ptrdiff_t>(y * rowBytes_ + bytes));
    return out;
  }

  uint32_t units = 0;
  uint32_t stopAfter = 0;

 private:
  std::size_t rowBytes_;
  uint32_t bitsPerPixel_;
  uint32_t height_;
  std::vector<uint8_t> pixels_;
};

struct Decoded {
  Status status;                 // the first failure: description, plan or decode
  ImageDescription description;
  DecodePlan plan;
  std::vector<uint8_t> pixels;   // width x height in the destination format, rows packed
  uint32_t bitsPerPixel = 0;
};

inline bool isDeepFormat(OSType f) {
  return f == fourcc("b16g") || f == fourcc("b32a") || f == fourcc("b48r") || f == fourcc("b64a");
}

// Describes image `index` as the importer does, then decodes it as the
// decompressor does with the expectations the description gives. `deep`
// asks for the description's deep pixel format as the destination.
inline Decoded decodeTiff(const std::vector<uint8_t>& file, bool deep = false, uint32_t index = 1) {
  Decoded d;
  SpanSource source(file);
  ImporterOptions opts;
  opts.imageIndex = index;
  d.status = describeImage(source, opts, d.description);
  if (!d.status.ok()) return d;
  const DescriptorExtensions x = descriptorExtensions(d.description, index);
  DecodeExpectations expect;
  expect.width = d.description.width;
  expect.height = d.description.height;
  expect.rowsPerStrip = x.strp.value_or(0);
  if (x.tile) expect.tileWidth = x.tile->first, expect.tileHeight = x.tile->second;
  expect.imageIndex = index;
  expect.destinationFormat = deep && isDeepFormat(d.description.pixelFormat) ? d.description.pixelFormat : 0;
  d.status = planDecode(source, expect, d.plan);
  if (!d.status.ok()) return d;
  ImageSink sink(d.plan);
  CcittFaxDecoder fax;
  d.status = decodeBand(source, d.plan, BandRequest{}, sink, &fax);
  d.pixels = sink.cropped(d.plan.width, d.plan.height);
  d.bitsPerPixel = d.plan.destinationBitsPerPixel();
  return d;
}

inline std::string faultName(Fault f) {
  switch (f) {
    case Fault::none: return "ok";
    case Fault::truncated: return "truncated";
    case Fault::malformed: return "malformed";
    case Fault::unsupported: return "unsupported";
    case Fault::noSuchImage: return "noSuchImage";
    case Fault::badRequest: return "badRequest";
    case Fault::unhandledKind: return "unhandledKind";
    case Fault::stopped: return "stopped";
    case Fault::hostError: return "hostError";
    case Fault::cannotWrite: return "cannotWrite";
    case Fault::outputFailed: return "outputFailed";
  }
  return "?";
}

inline std::string describe(const Status& s) { return faultName(s.fault) + " (" + std::string(s.detail) + ")"; }

// Index of the first differing byte, or -1.
inline long firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<long>(i);
  return a.size() == b.size() ? -1 : static_cast<long>(n);
}

// The samples of an uncompressed TIFF in strips (as `tiffcp -c none -s`
// writes one), read by this little reader alone, not by the
// core: the reference where a peer's file does not keep the source samples.
struct RawSamples {
  bool ok = false;
  uint32_t width = 0, height = 0, channels = 1, bits = 8, photometric = 0;
  bool associatedAlpha = false;  // ExtraSamples 1: samples premultiplied by alpha
  std::vector<uint16_t> samples;
};

// Premultiplied samples as straight ones, the way host pixels and every
// peer show them: c * max / a rounded, no colour where a is 0.
inline void unpremultiply(RawSamples& r) {
  if (!r.associatedAlpha || (r.channels != 2 && r.channels != 4)) return;
  const uint32_t max = (1u << r.bits) - 1;
  for (std::size_t p = 0; p + r.channels <= r.samples.size(); p += r.channels) {
    const uint32_t a = r.samples[p + r.channels - 1];
    for (uint32_t c = 0; c + 1 < r.channels; ++c)
      r.samples[p + c] = uint16_t(a == 0 ? 0 : std::min<uint32_t>(max, (r.samples[p + c] * max + a / 2) / a));
  }
}

inline RawSamples readRawSamples(const std::vector<uint8_t>& f) {
  RawSamples r;
  if (f.size() < 8) return r;
  const bool le = f[0] == 'I';
  auto u16 = [&](std::size_t at) -> uint32_t { return le ? f[at] | f[at + 1] << 8 : f[at] << 8 | f[at + 1]; };
  auto u32 = [&](std::size_t at) -> uint32_t {
    return le ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
  };
  const std::size_t ifd = u32(4);
  std::map<uint32_t, std::vector<uint32_t>> tags;
  for (uint32_t i = 0, n = u16(ifd); i < n; ++i) {
    const std::size_t e = ifd + 2 + 12 * i;
    const uint32_t type = u16(e + 2), count = u32(e + 4);
    const uint32_t size = type == 3 ? 2 : type == 4 ? 4 : 0;
    if (!size) continue;
    const std::size_t at = size * count <= 4 ? e + 8 : u32(e + 8);
    auto& v = tags[u16(e)];
    for (uint32_t k = 0; k < count; ++k) v.push_back(size == 2 ? u16(at + 2 * k) : u32(at + 4 * k));
  }
  if (tags[259].size() && tags[259][0] != 1) return r;
  r.width = tags[256].at(0), r.height = tags[257].at(0);
  r.bits = tags[258].empty() ? 1 : tags[258][0];
  r.channels = tags[277].empty() ? 1 : tags[277][0];
  r.photometric = tags[262].at(0);
  r.associatedAlpha = !tags[338].empty() && tags[338][0] == 1;
  std::vector<uint8_t> data;
  for (std::size_t i = 0; i < tags[273].size(); ++i)
    data.insert(data.end(), f.begin() + tags[273][i], f.begin() + tags[273][i] + tags[279].at(i));
  const bool planar = !tags[284].empty() && tags[284][0] == 2 && r.channels > 1;
  if (planar) {
    // Planes one after another: regroup them into pixels.
    const std::size_t planeRow = (std::size_t(r.width) * r.bits + 7) / 8;
    const std::size_t planeBytes = planeRow * r.height;
    if (data.size() < planeBytes * r.channels) return r;
    r.samples.resize(std::size_t(r.width) * r.height * r.channels);
    for (uint32_t c = 0; c < r.channels; ++c)
      for (uint32_t y = 0; y < r.height; ++y)
        for (uint32_t x = 0; x < r.width; ++x) {
          const uint8_t* row = data.data() + c * planeBytes + y * planeRow;
          uint32_t v = 0;
          for (uint32_t b = 0; b < r.bits; ++b) {
            const std::size_t bit = std::size_t(x) * r.bits + b;
            v = v << 1 | ((row[bit / 8] >> (7 - bit % 8)) & 1);
          }
          r.samples[(std::size_t(y) * r.width + x) * r.channels + c] = uint16_t(v);
        }
    r.ok = r.bits <= 8;
    unpremultiply(r);
    return r;
  }
  const std::size_t rowBytes = (std::size_t(r.width) * r.channels * r.bits + 7) / 8;
  for (uint32_t y = 0; y < r.height; ++y) {
    const uint8_t* row = data.data() + y * rowBytes;
    for (uint32_t i = 0; i < r.width * r.channels; ++i) {
      if (r.bits == 16) {
        r.samples.push_back(uint16_t(le ? row[2 * i] | row[2 * i + 1] << 8 : row[2 * i] << 8 | row[2 * i + 1]));
      } else {
        uint32_t v = 0;
        for (uint32_t b = 0; b < r.bits; ++b) {
          const std::size_t bit = std::size_t(i) * r.bits + b;
          v = v << 1 | ((row[bit / 8] >> (7 - bit % 8)) & 1);
        }
        r.samples.push_back(uint16_t(v));
      }
    }
  }
  r.ok = data.size() >= rowBytes * r.height;
  unpremultiply(r);
  return r;
}

// Clears the bits past the width in the last byte of each packed row.
inline void clearRowPadding(std::vector<uint8_t>& pixels, uint32_t width, uint32_t height, uint32_t bits) {
  const std::size_t rowBytes = (std::size_t(width) * bits + 7) / 8;
  const uint32_t used = (width * bits) % 8;
  if (used == 0) return;
  for (uint32_t y = 0; y < height && (y + 1) * rowBytes <= pixels.size(); ++y)
    pixels[y * rowBytes + rowBytes - 1] &= uint8_t(0xFF << (8 - used));
}

// The bytes around the first difference, for failure messages.
inline std::string around(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected) {
  const long at = firstDifference(actual, expected);
  if (at < 0) return {};
  std::string text = "at byte " + std::to_string(at) + ":\n actual  ";
  char hex[4];
  const std::size_t from = static_cast<std::size_t>(std::max(0L, at - 4));
  for (std::size_t i = from; i < from + 12 && i < actual.size(); ++i) std::snprintf(hex, 4, " %02X", actual[i]), text += hex;
  text += "\n expected";
  for (std::size_t i = from; i < from + 12 && i < expected.size(); ++i)
    std::snprintf(hex, 4, " %02X", expected[i]), text += hex;
  return text;
}

}  // namespace tifftest
