// ByteSource: bounded random access to the bytes of an image file.
//
// A format core never needs a whole file: it reads headers, directories,
// value blocks and pixel data through this interface, in pieces it sizes
// itself, after checking each range with rangeInside(). SpanSource holds a
// file in memory (tests, fuzzers, in-memory data); host_source.h has the
// importer's and the band decompressor's sources over the host.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "formats/common/status.h"

namespace velumar {

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Size of the file in bytes. Every offset and count from the file is
  // checked against it before a read or an allocation.
  virtual uint64_t size() const = 0;

  // Reads dst.size() bytes at offset. Callers only ask for ranges inside
  // size(); an implementation may still fail (host errors).
  virtual Status read(uint64_t offset, std::span<uint8_t> dst) = 0;

  // The bytes at [offset, offset + count) without a copy, when the source
  // holds them in memory; empty otherwise (the caller then uses read()).
  virtual std::span<const uint8_t> view(uint64_t /*offset*/, std::size_t /*count*/) { return {}; }
};

// A file held in memory.
class SpanSource final : public ByteSource {
 public:
  explicit SpanSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  Status read(uint64_t offset, std::span<uint8_t> dst) override {
    if (offset > bytes_.size() || dst.size() > bytes_.size() - offset) return truncated("read past the end of the file");
    if (!dst.empty()) std::memcpy(dst.data(), bytes_.data() + offset, dst.size());
    return Status::success();
  }
  std::span<const uint8_t> view(uint64_t offset, std::size_t count) override {
    if (offset > bytes_.size() || count > bytes_.size() - offset) return {};
    return bytes_.subspan(static_cast<std::size_t>(offset), count);
  }

 private:
  std::span<const uint8_t> bytes_;
};

// True when [offset, offset + count) lies inside a file of the given size.
constexpr bool rangeInside(uint64_t offset, uint64_t count, uint64_t fileSize) {
  return offset <= fileSize && count <= fileSize - offset;
}

}  // namespace velumar
