#include "formats/tiff/row_buffer.h"

#include <algorithm>
#include <cstring>

namespace velumar::tiff {

void RowBuffer::init(std::size_t rowBytes, uint32_t rows, const PredictorLayout& predictor, ByteOrder order,
                     uint32_t width, RowConsumer& consumer) {
  rowBytes_ = rowBytes;
  rowsLeft_ = rows;
  width_ = width;
  predictor_ = predictor;
  order_ = order;
  consumer_ = &consumer;
  fill_ = 0;
  buffer_.assign(rowBytes + kSlack, 0);
}

Status RowBuffer::emit(uint8_t* row) {
  if (predictor_.bits != 0) undoHorizontalPredictor(predictor_, order_, row, width_);
  --rowsLeft_;
  return consumer_->row(row);
}

Status RowBuffer::flush() {
  std::size_t at = 0;
  while (fill_ - at >= rowBytes_ && rowsLeft_ > 0) {
    VELUMAR_TIFF_TRY(emit(buffer_.data() + at));
    at += rowBytes_;
  }
  if (rowsLeft_ == 0) {
    // Output past the last row is dropped; decoders stop once done().
    fill_ = 0;
    return Status::success();
  }
  std::memmove(buffer_.data(), buffer_.data() + at, fill_ - at);
  fill_ -= at;
  return Status::success();
}

Status RowBuffer::flushPartial() {
  if (fill_ == 0 || rowsLeft_ == 0) return Status::success();
  std::memset(buffer_.data() + fill_, 0, rowBytes_ - fill_);
  fill_ = 0;
  return emit(buffer_.data());
}

Status RowBuffer::consume(std::span<const uint8_t> input, std::size_t& used) {
  used = 0;
  // Uncompressed rows never carry a predictor, so whole rows can be read
  // from the input where it holds them.
  while (!done() && used < input.size()) {
    const std::size_t left = input.size() - used;
    if (fill_ == 0 && left >= rowBytes_ && predictor_.bits == 0) {
      --rowsLeft_;
      VELUMAR_TIFF_TRY(consumer_->row(input.data() + used));
      used += rowBytes_;
      continue;
    }
    const std::size_t n = std::min(left, rowBytes_ - fill_);
    std::memcpy(writePointer(), input.data() + used, n);
    used += n;
    VELUMAR_TIFF_TRY(commit(n));
  }
  return Status::success();
}

}  // namespace velumar::tiff
