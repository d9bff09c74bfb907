// ByteSource over the host, for any format's components: ImporterSource
// reads a graphics importer's data through its target (so an adopting
// component sees the reads); BandSource reads the data handed to a band
// decompress, in memory or through the host's data-loading procedure.
#pragma once
#include <cstdint>
#include <span>

#include "formats/common/byte_source.h"
#include "framework/dispatch.h"
#include "velumar/codec.h"

namespace velumar {

// The importer's data: offsets from the start of its data range.
class ImporterSource final : public ByteSource {
 public:
  // Asks the base importer for the data's size; a failure leaves size 0
  // and the error in error().
  explicit ImporterSource(const DelegatingStorageWords& words);
  uint64_t size() const override { return size_; }
  Status read(uint64_t offset, std::span<uint8_t> dst) override;
  ComponentResult error() const { return error_; }

 private:
  const DelegatingStorageWords& words_;
  uint64_t size_ = 0;
  ComponentResult error_ = 0;
};

// The whole file handed to band decompress: in memory at the request's data
// pointer, or pulled through its data-loading procedure, never more than
// kLoadLimit bytes per request.
class BandSource final : public ByteSource {
 public:
  static constexpr int32_t kLoadLimit = 32768;
  BandSource(DecompressRequest& request, uint64_t size);
  uint64_t size() const override { return size_; }
  Status read(uint64_t offset, std::span<uint8_t> dst) override;
  std::span<const uint8_t> view(uint64_t offset, std::size_t count) override;

 private:
  Status seek(uint64_t position);

  DecompressRequest& request_;
  uint64_t size_;
  uint8_t* pointer_;      // the host's data at position_
  uint64_t position_ = 0;
  bool streaming_;
};

}  // namespace velumar
