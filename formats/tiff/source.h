// Random access to the bytes of a TIFF file.
//
// The core never holds a whole file: it reads the header, directories, value
// blocks and strip data through this interface, in pieces it sizes itself.
// The importer's glue implements it over the host's data reads, the
// decompressor's over the band's data; tests and fuzzers use SpanSource.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "formats/tiff/status.h"

namespace velumar::tiff {

class TiffSource {
 public:
  virtual ~TiffSource() = default;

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
class SpanSource final : public TiffSource {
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

}  // namespace velumar::tiff
