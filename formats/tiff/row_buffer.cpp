#include "formats/tiff/row_buffer.h"

#include <algorithm>
#include <cstring>

namespace velumar::tiff {

void RowBuffer::init(std::size_t rowBytes, uint32_t rows, const PredictorLayout& predictor, ByteOrder order,
                     uint32_t width, RowConsumer& consumer, std::size_t front, std::size_t history) {
  rowBytes_ = rowBytes;
  rowsLeft_ = rows;
  width_ = width;
  predictor_ = predictor;
  order_ = order;
  consumer_ = &consumer;
  front_ = front;
  history_ = history;
  rowStart_ = fill_ = front;
  // With history kept, rows run on for three histories between
  // compactions, so that moving the history back costs at most a third of
  // a byte per byte decoded.
  const std::size_t run = 3 * history;
  const std::size_t size = front + history + run + rowBytes + kSlack;
  // The memory is kept from unit to unit: every byte is written before it
  // is read (a row cut short is completed with zeros by flushPartial).
  if (buffer_.size() < size) buffer_.resize(size);
  if (predictor.bits != 0 && predicted_.size() < rowBytes) predicted_.resize(rowBytes);
}

Status RowBuffer::emit(const uint8_t* row) {
  --rowsLeft_;
  if (predictor_.bits == 0) return consumer_->row(row);
  // Into a row of its own: the decoded bytes stay as they were, for the
  // decoder to copy from.
  undoHorizontalPredictor(predictor_, order_, row, predicted_.data(), width_);
  return consumer_->row(predicted_.data());
}

Status RowBuffer::flush() {
  while (fill_ - rowStart_ >= rowBytes_ && rowsLeft_ > 0) {
    VELUMAR_TRY(emit(buffer_.data() + rowStart_));
    rowStart_ += rowBytes_;
  }
  // Output past the last row is dropped; decoders stop once done().
  if (rowsLeft_ == 0) rowStart_ = fill_ = front_;
  return Status::success();
}

void RowBuffer::compact() {
  const std::size_t from = keepFrom();
  if (from == front_) return;
  std::memmove(buffer_.data() + front_, buffer_.data() + from, fill_ - from);
  rowStart_ -= from - front_;
  fill_ -= from - front_;
}

Status RowBuffer::flushPartial() {
  if (fill_ == rowStart_ || rowsLeft_ == 0) return Status::success();
  std::memset(buffer_.data() + fill_, 0, rowEnd() - fill_);
  const uint8_t* row = buffer_.data() + rowStart_;
  rowStart_ = fill_ = front_;
  return emit(row);
}

Status RowBuffer::consume(std::span<const uint8_t> input, std::size_t& used) {
  used = 0;
  while (!done() && used < input.size()) {
    const std::size_t left = input.size() - used;
    if (fill_ == rowStart_ && left >= rowBytes_) {
      VELUMAR_TRY(emit(input.data() + used));
      used += rowBytes_;
      continue;
    }
    const std::size_t n = std::min(left, rowEnd() - fill_);
    std::memcpy(writePointer(), input.data() + used, n);
    used += n;
    VELUMAR_TRY(commit(n));
  }
  return Status::success();
}

}  // namespace velumar::tiff
