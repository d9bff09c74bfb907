// Assembles decoded bytes into whole source rows.
//
// A row decoder writes its output (LZW strings, PackBits packets, raw bytes)
// at writePointer() without looking at row ends; commit() then hands every
// complete row, with the horizontal predictor undone, to the consumer and
// moves the partial row that follows to the front. Output that crosses a row
// end simply continues in the next row, which is what TIFF asks of PackBits
// packets and LZW strings. Memory: one row plus kSlack bytes.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "formats/tiff/packbits.h"
#include "formats/tiff/status.h"

namespace velumar::tiff {

class RowConsumer {
 public:
  virtual ~RowConsumer() = default;
  virtual Status row(const uint8_t* bytes) = 0;
};

class RowBuffer {
 public:
  // Room that stays free after the partial row: more than the longest LZW
  // string (3839 bytes) and a PackBits packet (128 bytes).
  static constexpr std::size_t kSlack = 4096;

  void init(std::size_t rowBytes, uint32_t rows, const PredictorLayout& predictor, ByteOrder order, uint32_t width,
            RowConsumer& consumer);

  uint8_t* writePointer() { return buffer_.data() + fill_; }
  // Bytes that may be written at writePointer(); at least kSlack until done().
  std::size_t room() const { return buffer_.size() - fill_; }

  // Takes n bytes written at writePointer() and emits every complete row.
  Status commit(std::size_t n) {
    fill_ += n;
    return fill_ < rowBytes_ ? Status::success() : flush();
  }

  // Uncompressed input: consumes bytes straight from the input where whole
  // rows are there, copying only around partial rows. Returns the bytes used.
  Status consume(std::span<const uint8_t> input, std::size_t& used);

  // Emits a partly filled row with the rest zero (at the end of the data).
  Status flushPartial();

  // For decoders that keep the fill in a local in their inner loop: the
  // buffer's start, and commitFill() in place of commit() with the new
  // total fill. room() and writePointer() stay valid after each commit.
  uint8_t* data() { return buffer_.data(); }
  std::size_t fill() const { return fill_; }
  Status commitFill(std::size_t fill) {
    fill_ = fill;
    return fill_ < rowBytes_ ? Status::success() : flush();
  }

  bool done() const { return rowsLeft_ == 0; }
  uint32_t rowsLeft() const { return rowsLeft_; }
  std::size_t rowBytes() const { return rowBytes_; }

 private:
  Status flush();
  Status emit(uint8_t* row);

  std::vector<uint8_t> buffer_;
  std::size_t rowBytes_ = 0;
  std::size_t fill_ = 0;
  uint32_t rowsLeft_ = 0;
  uint32_t width_ = 0;
  PredictorLayout predictor_;
  ByteOrder order_ = ByteOrder::big;
  RowConsumer* consumer_ = nullptr;
};

}  // namespace velumar::tiff
