/*
 * Decodes the strips or tiles that cover a band of image rows. decodeBand works out which units
 * are needed, and BandWalker finds each one's bytes through UnitTable and feeds them to a
 * UnitDecoder. The decoder's RowBuffer collects whole source rows and hands each to
 * UnitDecoder::row, which converts it into memory given by the RowSink. Fax units take another
 * path: their bytes go in one span to the FaxDecoder, and FaxRows places the result. One
 * UnitDecoder serves a whole band, so each unit must go through begin, feed and finish in that
 * order.
 */
#include "formats/tiff/decode.h"

#include <algorithm>
#include <cstring>

namespace velumar::tiff {
namespace {

// A source row larger than this is refused before its buffer is made; the
// largest real one (32767 pixels of 16-bit RGBA) is 256 KB.
constexpr uint64_t kMaxSourceRowBytes = uint64_t(1) << 24;

// Bytes read per request when the source cannot lend its memory (the
// source splits larger reads into the host's 32 KB loads itself).
constexpr std::size_t kReadPiece = 32768;

// The samples the predictor differences, per source layout.
PredictorLayout predictorLayout(const RowFormat& f) {
  // The pair is the sample size in bits and the number of samples per pixel. A planar unit holds
  // one sample per pixel, so its layouts use 1 where the interleaved ones use 2, 3 or 4.
  const auto b = f.bitsPerSample;
  switch (f.kind) {
    case SourceKind::bits1:
    case SourceKind::bits2:
    case SourceKind::bits4:
    case SourceKind::bits8: return {b, 1};
    case SourceKind::rgb4: return {4, uint8_t(f.planar ? 1 : 3)};
    case SourceKind::rgba4: return {4, uint8_t(f.planar ? 1 : 4)};
    case SourceKind::rgb8: return {8, uint8_t(f.planar ? 1 : 3)};
    case SourceKind::quad8:
      return {8, uint8_t(f.planar ? 1 : f.photometric == kPhotometricPaletteAlpha ? 2 : 4)};
    case SourceKind::greyAlpha: return {b, uint8_t(f.planar ? 1 : 2)};
    case SourceKind::grey16: return {16, 1};
    case SourceKind::greyAlpha16: return {16, 2};
    case SourceKind::rgb16: return {16, 3};
    case SourceKind::rgba16: return {16, 4};
    // This is the same empty layout that begin() passes when the plan has no predictor.
    case SourceKind::grey12: return {};
  }
  return {};
}

// Rounds up, so 10 bits take (10 + 7) / 8 = 2 bytes. `b` must not be 0.
uint64_t ceilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Pixels a converted row covers: whole YCbCr blocks reach past the width.
uint32_t convertedWidth(const RowFormat& f, uint32_t width) {
  // With blocks 4 pixels wide, a width of 5 gives 2 blocks and so 8 pixels; the destination row
  // must have room for all 8.
  return isYCbCr(f) ? static_cast<uint32_t>(ceilDiv(width, f.ycbcr.h) * f.ycbcr.h) : width;
}

// Places fax rows into the unit's rows; rows the decoder leaves out stay
// white. The decoder gives 0 bits for white runs and 1 bits for black runs;
// PhotometricInterpretation says what those bits show, so a BlackIsZero
// page is inverted into the destination's 1 = black (bits past the width
// kept clear).
class FaxRows final : public FaxRowTarget {
 public:
  // The mask keeps the used bits of a row's last byte. For a width of 10, 0xFF00 >> 2 is 0x3FC0,
  // whose low byte 0xC0 keeps the top two bits; a width divisible by 8 uses the whole byte.
  FaxRows(RowSink& sink, uint32_t rows, uint32_t width, bool invert)
      : sink_(sink), rows_(rows), rowBytes_(static_cast<std::size_t>(ceilDiv(width, 8))), invert_(invert),
        lastMask_(width % 8 ? static_cast<uint8_t>(0xFF00 >> (width % 8)) : uint8_t{0xFF}) {}

  Status row(uint32_t index, std::span<const uint8_t> bits) override {
    // Rows past the unit and rows at or before the last one placed are ignored without an error,
    // so `next_` only moves forward.
    if (index >= rows_ || index < next_) return Status::success();
    if (bits.size() < rowBytes_) return malformed("fax row shorter than the image width");
    whiteUntil(index);
    if (uint8_t* dst = sink_.row(index)) {
      if (invert_) {
        // Locals, so that the byte stores cannot alias the count.
        const std::size_t n = rowBytes_;
        const uint8_t* src = bits.data();
        for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(~src[i]);
        dst[n - 1] &= lastMask_;
      } else {
        std::memcpy(dst, bits.data(), rowBytes_);
      }
    }
    next_ = index + 1;
    return Status::success();
  }
  // `next_` is the first row not yet settled. It also advances over rows the sink drops. Zero is
  // white in the destination whether or not the page is inverted.
  void whiteUntil(uint32_t end) {
    for (; next_ < end; ++next_)
      if (uint8_t* dst = sink_.row(next_)) std::memset(dst, 0, rowBytes_);
  }
  void dataEnded(uint32_t index) override { sink_.dataEnded(index); }
  // If the decoder stops after row 59 of 100, the sink is told that the data ended at row 60, and
  // rows 60 to 99 are then cleared. This report is made even when the decoder has already sent its
  // own.
  void finish() {
    if (next_ < rows_) sink_.dataEnded(next_);
    whiteUntil(rows_);
  }

 private:
  RowSink& sink_;
  uint32_t rows_;
  std::size_t rowBytes_;
  bool invert_;
  uint8_t lastMask_;
  uint32_t next_ = 0;
};

Status decodeFaxUnit(const DecodePlan& plan, const UnitJob& job, std::span<const uint8_t> bytes, RowSink& sink,
                     FaxDecoder* fax) {
  if (!fax) return unsupported("no fax decoder available");
  FaxUnit unit;
  unit.width = job.width;
  unit.rows = job.rows;
  unit.mode = plan.faxMode;
  unit.reverseFill = plan.reverseFill;
  unit.t4Options = plan.t4Options;
  FaxRows rows(sink, job.rows, job.width, plan.photometric == kPhotometricBlackIsZero);
  // When decoding fails, finish() is not reached, so the rows not yet delivered are not cleared.
  VELUMAR_TRY(fax->decode(unit, bytes, rows));
  rows.finish();
  return Status::success();
}

}  // namespace

// ---- UnitDecoder -------------------------------------------------------------

UnitDecoder::UnitDecoder(std::size_t lzwHistory) : lzwHistory_(lzwHistory) {}
UnitDecoder::~UnitDecoder() = default;

// Sets up everything that belongs to one unit. The LZW decoder and the scratch memory are kept
// from earlier units. `sink` is held by pointer and must live until finish() returns.
Status UnitDecoder::begin(const DecodePlan& plan, const UnitJob& job, RowSink& sink) {
  if (plan.codec == Codec::fax) return Status::fail(Fault::unhandledKind, "fax units go through decodeUnit");
  if (job.width == 0 || job.rows == 0) return malformed("empty strip or tile");
  codec_ = plan.codec;
  format_ = plan.formatForPlane(job.plane);
  converter_.emplace(format_);
  width_ = job.width;
  rowsPerSource_ = rowsPerSourceRow(format_);
  // When a source row yields two image rows, 5 image rows need 3 source rows. The last of these
  // also produces a row with index 5, so the sink must be ready for indexes past `job.rows`.
  sourceRows_ = static_cast<uint32_t>(ceilDiv(job.rows, rowsPerSource_));
  const uint64_t rowBytes = velumar::sourceRowBytes(format_, width_);
  // The size is judged in 64 bits, before it is narrowed and used for a buffer.
  if (rowBytes == 0 || rowBytes > kMaxSourceRowBytes) return unsupported("row too large");
  rowBytes_ = static_cast<std::size_t>(rowBytes);
  destRowBytes_ = static_cast<std::size_t>(destinationRowBytes(format_, convertedWidth(format_, width_)));
  const PredictorLayout predictor = plan.predictor ? predictorLayout(format_) : PredictorLayout{};
  packBits_.reset();
  if (codec_ == Codec::lzw) {
    // The decoder must exist before the buffer is set up, because the buffer is laid out with the
    // history length it asks for; reset() then needs the finished buffer.
    if (!lzw_) lzw_ = std::make_unique<LzwDecoder>(lzwHistory_);
    buffer_.init(rowBytes_, sourceRows_, predictor, format_.order, width_, *this, LzwDecoder::kFrontBytes,
                 lzw_->history());
    lzw_->reset(buffer_);
  } else {
    buffer_.init(rowBytes_, sourceRows_, predictor, format_.order, width_, *this);
  }
  sink_ = &sink;
  nextRow_ = 0;
  return Status::success();
}

Status UnitDecoder::feed(std::span<const uint8_t> bytes) {
  // Bytes that follow the last row or the LZW end code are ignored rather than treated as an
  // error.
  if (complete()) return Status::success();
  switch (codec_) {
    case Codec::none: {
      std::size_t used = 0;
      return buffer_.consume(bytes, used);
    }
    case Codec::packBits: return packBits_.decode(bytes, buffer_);
    case Codec::lzw: return lzw_->decode(bytes, buffer_);
    case Codec::fax: break;
  }
  return Status::fail(Fault::unhandledKind, "fax units go through decodeUnit");
}

bool UnitDecoder::complete() const { return buffer_.done() || (codec_ == Codec::lzw && lzw_ && lzw_->ended()); }

// Bytes may run out in three ways: after the last row, which is success; after an LZW end code,
// which is success with a report to the sink; or before either, which is an error returned only
// after the partial row has been written.
Status UnitDecoder::finish() {
  if (buffer_.done()) return Status::success();
  const bool ended = codec_ == Codec::lzw && lzw_->ended();
  // Taken before the flush, which can deliver the partial row and advance `nextRow_`. If 10 rows
  // were whole, the report says 10 even though part of that row was written.
  const uint32_t whole = nextRow_;
  // A row the data cut short keeps what was decoded of it.
  VELUMAR_TRY(buffer_.flushPartial());
  if (!ended) return truncated("strip or tile data ends before its last row");
  sink_->dataEnded(whole);
  return Status::success();
}

// Called back by the buffer for each source row. One source row can fill up to four destination
// rows, and the converter needs all their addresses at once.
Status UnitDecoder::row(const uint8_t* bytes) {
  uint8_t* dst[4] = {};
  for (uint32_t k = 0; k < rowsPerSource_; ++k) {
    uint8_t* p = sink_->row(nextRow_ + k);
    if (!p) {
      // The scratch memory is sized for all the rows at the first dropped one, so it cannot move
      // again within this loop and the pointers already placed in `dst` stay valid.
      if (scratch_.size() < std::size_t(rowsPerSource_) * destRowBytes_) scratch_.resize(rowsPerSource_ * destRowBytes_);
      p = scratch_.data() + k * destRowBytes_;
    }
    dst[k] = p;
  }
  converter_->convert(bytes, dst, width_);
  nextRow_ += rowsPerSource_;
  return Status::success();
}

// Makes a new decoder on each call, including an LZW table where one is needed; BandWalker keeps
// its own decoder across units instead.
Status decodeUnit(const DecodePlan& plan, const UnitJob& job, std::span<const uint8_t> bytes, RowSink& sink,
                  FaxDecoder* fax) {
  if (plan.codec == Codec::fax) return decodeFaxUnit(plan, job, bytes, sink, fax);
  UnitDecoder decoder;
  VELUMAR_TRY(decoder.begin(plan, job, sink));
  VELUMAR_TRY(decoder.feed(bytes));
  return decoder.finish();
}

// ---- UnitTable ---------------------------------------------------------------

Status UnitTable::get(uint32_t index, uint32_t& offset, uint32_t& byteCount) {
  const UnitLayout& L = plan_.layout;
  // An empty window fails this test for every index, so the first call always loads. A new window
  // begins at the index asked for, which lets a walk in order load once per 128 entries.
  if (index < first_ || index >= first_ + count_) {
    if (index >= L.offsets.count) return malformed("strip or tile index beyond its table");
    const uint32_t n = std::min<uint32_t>(kWindow, L.offsets.count - index);
    // The window is marked empty until both tables are read, so a failed read cannot leave new
    // offsets paired with old byte counts.
    count_ = 0;
    VELUMAR_TRY(readUnsignedRange(source_, plan_.order, L.offsets, index, std::span<uint32_t>(offsets_, n)));
    if (L.derivedByteCount) {
      std::fill_n(byteCounts_, n, L.derivedCount);
    } else {
      if (index >= L.byteCounts.count) return malformed("strip or tile index beyond its table");
      // The byte count table may be shorter than the offset table. With 100 offsets and 60 counts,
      // a window loaded at 0 takes 60 counts and gives the other 40 entries a count of 0.
      const uint32_t m = std::min(n, L.byteCounts.count - index);
      VELUMAR_TRY(readUnsignedRange(source_, plan_.order, L.byteCounts, index, std::span<uint32_t>(byteCounts_, m)));
      std::fill(byteCounts_ + m, byteCounts_ + n, 0u);
    }
    first_ = index;
    count_ = n;
  }
  offset = offsets_[index - first_];
  byteCount = byteCounts_[index - first_];
  return Status::success();
}

// ---- Bands -------------------------------------------------------------------

namespace {

// Unit rows to image rows, dropping those outside the band (and, at the
// image's end, outside the padded extent).
class BandRows final : public RowSink {
 public:
  BandRows(PixelSink& sink, uint32_t clipTop, uint32_t clipBottom) : sink_(sink), top_(clipTop), bottom_(clipBottom) {}
  void place(uint32_t y, uint32_t x) { y_ = y, x_ = x; }
  uint8_t* row(uint32_t index) override {
    // The sum is made in 64 bits so that it cannot wrap and land back inside the band.
    const uint64_t y = uint64_t(y_) + index;
    if (y < top_ || y >= bottom_) return nullptr;
    return sink_.row(static_cast<uint32_t>(y), x_);
  }
  void dataEnded(uint32_t index) override {
    const uint64_t y = uint64_t(y_) + index;
    // An end above the band is moved down to its first row: data that ended at row 5 is reported
    // as row 20 to a band that starts there. An end at or below the bottom is not reported.
    if (y < bottom_) sink_.dataEnded(static_cast<uint32_t>(std::max<uint64_t>(y, top_)));
  }

 private:
  PixelSink& sink_;
  uint32_t top_, bottom_;
  uint32_t y_ = 0, x_ = 0;
};

// Holds what is worth keeping between units: the table window, the decoder with its buffers, and
// the memory for pieces.
class BandWalker {
 public:
  BandWalker(ByteSource& source, const DecodePlan& plan, FaxDecoder* fax)
      : source_(source), plan_(plan), table_(source, plan), fax_(fax) {}

  Status unit(uint32_t index, const UnitJob& job, RowSink& rows) {
    uint32_t offset = 0, byteCount = 0;
    VELUMAR_TRY(table_.get(index, offset, byteCount));
    // An offset past the end of the file leaves 0 bytes available; a plain subtraction would wrap
    // to a huge size.
    const uint64_t available = offset <= plan_.fileSize ? plan_.fileSize - offset : 0;

    if (plan_.codec == Codec::fax) {
      // The fax decoder takes the unit whole; its size is bounded by the file.
      const auto n = static_cast<std::size_t>(std::min<uint64_t>(byteCount, available));
      std::span<const uint8_t> bytes = source_.view(offset, n);
      if (bytes.size() != n) {
        piece_.resize(n);
        VELUMAR_TRY(source_.read(offset, piece_));
        bytes = piece_;
      }
      return decodeUnit(plan_, job, bytes, rows, fax_);
    }

    VELUMAR_TRY(decoder_.begin(plan_, job, rows));
    // Uncompressed units read what their rows need, but no further than
    // their byte count: past it lie other strips' bytes, not this one's.
    const uint64_t wanted =
        plan_.codec == Codec::none ? std::min<uint64_t>(decoder_.sourceBytesNeeded(), byteCount) : byteCount;
    // Clipping to the file means that a unit cut off by the file's end still yields the rows it
    // has, and finish() then reports the shortage.
    uint64_t left = std::min(wanted, available);
    uint64_t at = offset;
    // A view of the full length means that the source can lend its memory, so the unit is decoded
    // without copying. A shorter one leads to the piecewise reads below.
    if (std::span<const uint8_t> whole = source_.view(at, static_cast<std::size_t>(left)); whole.size() == left) {
      VELUMAR_TRY(decoder_.feed(whole));
      return decoder_.finish();
    }
    // Uncompressed pieces hold whole rows where rows fit, so that rows go
    // to the converter straight from the piece (a row cut by a piece's end
    // is copied whole first).
    std::size_t piece = kReadPiece;
    // A row of 3000 bytes gives pieces of 10 rows, 30000 bytes. Rows longer than 32768 bytes keep
    // the full piece size and are put together in the buffer.
    if (plan_.codec == Codec::none && decoder_.sourceRowBytes() <= kReadPiece)
      piece = kReadPiece / decoder_.sourceRowBytes() * decoder_.sourceRowBytes();
    // The check for completion ends the reading early when an LZW end code comes before the stated
    // byte count.
    while (left > 0 && !decoder_.complete()) {
      const auto n = static_cast<std::size_t>(std::min<uint64_t>(left, piece));
      piece_.resize(n);
      VELUMAR_TRY(source_.read(at, piece_));
      VELUMAR_TRY(decoder_.feed(piece_));
      at += n;
      left -= n;
    }
    return decoder_.finish();
  }

 private:
  ByteSource& source_;
  const DecodePlan& plan_;
  UnitTable table_;
  FaxDecoder* fax_;
  UnitDecoder decoder_;
  std::vector<uint8_t> piece_;
};

}  // namespace

Status decodeBand(ByteSource& source, const DecodePlan& plan, const BandRequest& band, PixelSink& sink,
                  FaxDecoder* fax) {
  const UnitLayout& L = plan.layout;
  const uint32_t start = band.startLine;
  const uint32_t stop = std::min(band.stopLine, plan.height);
  // An empty band is a success with nothing written. The zero tests also guard the divisions
  // below.
  if (start >= stop || L.unitHeight == 0 || L.unitWidth == 0) return Status::success();
  // A band that reaches the image's end also lets through the padding rows, up to the padded
  // height.
  const uint32_t clipBottom = stop >= plan.height ? plan.paddedHeight : stop;

  const uint32_t firstUnitRow = start / L.unitHeight;
  const uint32_t lastUnitRow = std::min((stop - 1) / L.unitHeight, L.down - 1);
  const uint32_t perPlane = (lastUnitRow - firstUnitRow + 1) * L.across;
  const uint32_t total = perPlane * L.planes;
  uint32_t done = 0;

  BandWalker walker(source, plan, fax);
  BandRows rows(sink, start, clipBottom);
  for (uint32_t plane = 0; plane < L.planes; ++plane) {
    for (uint32_t ur = firstUnitRow; ur <= lastUnitRow; ++ur) {
      for (uint32_t uc = 0; uc < L.across; ++uc) {
        const uint32_t top = ur * L.unitHeight;
        UnitJob job;
        job.width = L.unitWidth;
        // Strips stop at the last line wanted: with a stop of 50, the strip that starts at 48
        // yields 2 rows. Tiles are decoded to their full height and the surplus is dropped by
        // BandRows. `top` is below `stop` here, so there is at least one row.
        job.rows = L.tiled ? L.unitHeight : std::min(L.unitHeight, stop - top);
        job.plane = plane;
        rows.place(top, uc * L.unitWidth);
        // The planes follow one another in the table. With 12 units per plane and 3 across, plane
        // 1, unit row 2, column 1 is entry 12 + 6 + 1 = 19.
        VELUMAR_TRY(walker.unit(plane * L.perPlane + ur * L.across + uc, job, rows));
        // The count covers the units of every plane and ends at `total`. A status other than
        // success is returned as it is, and the remaining units are not read.
        VELUMAR_TRY(sink.unitDone(++done, total));
      }
    }
  }
  return Status::success();
}

}  // namespace velumar::tiff
