// TiffSource over the host: the importer reads its data through its target
// (so an adopting component sees the reads), the decompressor through the
// band's data and the host's data-loading procedure.
#pragma once
#include <cstdint>
#include <span>

#include "formats/tiff/source.h"
#include "framework/dispatch.h"
#include "velumar/codec.h"

namespace velumar::tiff {

// The importer's data: offsets from the start of its data range.
class ImporterSource final : public TiffSource {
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
class BandSource final : public TiffSource {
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

}  // namespace velumar::tiff
