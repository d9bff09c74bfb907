// Assembles decoded bytes into whole source rows.
//
// A row decoder writes its output (LZW strings, PackBits packets, raw bytes)
// at writePointer() without looking at row ends; a commit then hands every
// complete row, with the horizontal predictor undone, to the consumer. Rows
// are handed over where they lie, and the output stays in the buffer after
// them, so that a decoder may copy from what it wrote before (LZW strings
// repeat earlier output). When the space after the current row runs short,
// compact() moves the current partial row, with `history` bytes of output
// before it, back to the start. Output that crosses a row end simply
// continues in the next row, which is what TIFF asks of PackBits packets
// and LZW strings.
//
// Layout: [front: the decoder's own bytes, never moved] [history] [rows...]
// [kSlack]. Memory: front + history + a run of rows + kSlack, never the
// strip.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "formats/common/status.h"
#include "formats/tiff/predictor.h"

namespace velumar::tiff {

class RowConsumer {
 public:
  virtual ~RowConsumer() = default;
  virtual Status row(const uint8_t* bytes) = 0;
};

class RowBuffer {
 public:
  // Room that stays free after the end of the current row: more than the
  // longest LZW string (3839 bytes) plus a 16-byte block copy, and more
  // than a PackBits packet (128 bytes).
  static constexpr std::size_t kSlack = 4096;

  // `front` bytes at the start belong to the decoder; `history` bytes of
  // output before the current row survive compaction (0: none needed).
  void init(std::size_t rowBytes, uint32_t rows, const PredictorLayout& predictor, ByteOrder order, uint32_t width,
            RowConsumer& consumer, std::size_t front = 0, std::size_t history = 0);

  uint8_t* writePointer() { return buffer_.data() + fill_; }
  // Bytes that may be written at writePointer(); at least kSlack until done().
  std::size_t room() const { return buffer_.size() - fill_; }

  // Takes n bytes written at writePointer(), emits every complete row and
  // compacts when the room runs short (for decoders that keep no offsets
  // into the buffer).
  Status commit(std::size_t n) {
    fill_ += n;
    if (fill_ < rowEnd()) return Status::success();
    VELUMAR_TRY(flush());
    if (needsCompaction()) compact();
    return Status::success();
  }

  // Uncompressed input: hands whole rows to the consumer straight from the
  // input, copying only the parts of rows cut by the input's ends. Returns
  // the bytes used.
  Status consume(std::span<const uint8_t> input, std::size_t& used);

  // Emits a partly filled row with the rest zero (at the end of the data).
  Status flushPartial();

  // For decoders that keep the fill in a local in their inner loop: the
  // buffer's start, and commitFill() in place of commit() with the new
  // total fill. commitFill() never moves bytes; the decoder calls compact()
  // when needsCompaction() says so, after noting which of its offsets stay
  // (those at or after keepFrom()) and by how much they move (shift()).
  uint8_t* data() { return buffer_.data(); }
  std::size_t fill() const { return fill_; }
  std::size_t rowEnd() const { return rowStart_ + rowBytes_; }
  Status commitFill(std::size_t fill) {
    fill_ = fill;
    return fill_ < rowEnd() ? Status::success() : flush();
  }
  bool needsCompaction() const { return !done() && rowEnd() + kSlack > buffer_.size(); }
  std::size_t keepFrom() const { return rowStart_ - front_ > history_ ? rowStart_ - history_ : front_; }
  std::size_t shift() const { return keepFrom() - front_; }
  void compact();

  bool done() const { return rowsLeft_ == 0; }
  uint32_t rowsLeft() const { return rowsLeft_; }
  std::size_t rowBytes() const { return rowBytes_; }

 private:
  Status flush();
  Status emit(const uint8_t* row);

  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> predicted_;  // a row with the predictor undone
  std::size_t rowBytes_ = 0;
  std::size_t front_ = 0;
  std::size_t history_ = 0;
  std::size_t rowStart_ = 0;  // offset of the current (partial) row
  std::size_t fill_ = 0;      // offset of the end of the output
  uint32_t rowsLeft_ = 0;
  uint32_t width_ = 0;
  PredictorLayout predictor_;
  ByteOrder order_ = ByteOrder::big;
  RowConsumer* consumer_ = nullptr;
};

}  // namespace velumar::tiff
