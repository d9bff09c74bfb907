#include "formats/tiff/fax.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "formats/tiff/fax_tables.h"

namespace velumar::tiff {
namespace {

using fax::Mode;

// MSB-first bit reader over a byte span. The window holds 56 to 63 bits
// after a refill; past the end of the data it reads zero bits and counts
// them, so a code that needed them is recognised as running off the end.
class BitReader {
 public:
  BitReader(std::span<const uint8_t> data, bool reverse)
      : p_(data.data()), end_(data.data() + data.size()), reverse_(reverse) {}

  // At least `bits` (at most 56) bits in the window.
  void need(unsigned bits) {
    if (count_ < bits) refill();
  }
  uint32_t peek(unsigned bits) const { return static_cast<uint32_t>(buf_ >> (64 - bits)); }
  void consume(unsigned bits) {
    buf_ <<= bits;
    count_ -= bits;
  }
  unsigned available() const { return static_cast<unsigned>(count_); }
  // Zero bits at the front of the window (at most available()).
  unsigned leadingZeros() const {
    return static_cast<unsigned>(std::min<uint64_t>(static_cast<uint64_t>(std::countl_zero(buf_)), count_));
  }
  void alignToByte() { consume(count_ & 7u); }
  // True once a bit from beyond the data has been consumed.
  bool overrun() const { return padBits_ > count_; }

 private:
  void refill() {
    if (end_ - p_ >= 8) {
      // Eight bytes at once; the bytes past the whole ones counted are
      // loaded again, with the same bits, by the next refill.
      uint64_t word = 0;
      for (int i = 0; i < 8; ++i) word = (word << 8) | p_[i];
      if (reverse_) word = reverseBitsInBytes(word);
      buf_ |= word >> count_;
      p_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    while (count_ < 56) {
      uint64_t byte = 0;
      if (p_ < end_) {
        byte = reverse_ ? fax::kBitReverse[*p_] : *p_;
        ++p_;
      } else {
        padBits_ += 8;
      }
      buf_ |= byte << (56 - count_);
      count_ += 8;
    }
  }

  static uint64_t reverseBitsInBytes(uint64_t w) {
    w = ((w >> 1) & 0x5555555555555555u) | ((w & 0x5555555555555555u) << 1);
    w = ((w >> 2) & 0x3333333333333333u) | ((w & 0x3333333333333333u) << 2);
    return ((w >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((w & 0x0F0F0F0F0F0F0F0Fu) << 4);
  }

  const uint8_t* p_;
  const uint8_t* end_;
  uint64_t buf_ = 0;
  // 64 bits wide, like the rest of the window, so that the decoder's stores
  // of 32-bit change positions cannot be taken to overwrite it.
  uint64_t count_ = 0;
  uint64_t padBits_ = 0;
  bool reverse_;
};

// Sets bits [from, to) of a packed MSB-first row.
void fillBlack(uint8_t* row, uint32_t from, uint32_t to) {
  if (from >= to) return;
  const uint32_t first = from >> 3;
  const uint32_t last = to >> 3;
  const auto head = static_cast<uint8_t>(0xFFu >> (from & 7u));
  const auto tail = static_cast<uint8_t>(~(0xFFu >> (to & 7u)));
  if (first == last) {
    row[first] |= static_cast<uint8_t>(head & tail);
    return;
  }
  row[first] |= head;
  // Most runs of a fax page span a few bytes; a call to memset costs more
  // than the loop there.
  const uint32_t middle = last - first - 1;
  if (middle <= 8) {
    for (uint32_t i = 1; i <= middle; ++i) row[first + i] = 0xFF;
  } else {
    std::memset(row + first + 1, 0xFF, middle);
  }
  if (to & 7u) row[last] |= tail;
}

// Bytes the row buffer has past the row, so that a run near the end can
// still be set with one 64-bit load and store.
constexpr std::size_t kRowSlack = 8;

// fillBlack for a row with kRowSlack bytes to spare: a run that fits the
// 64 bits from its first byte is one big-endian word or-ed in.
void fillRun(uint8_t* row, uint32_t from, uint32_t to) {
  const uint32_t shift = from & 7u;
  const uint32_t length = to - from;
  if (from >= to || length > 56) return fillBlack(row, from, to);
  uint64_t word;
  std::memcpy(&word, row + (from >> 3), 8);
  const uint64_t mask = (~uint64_t{0} >> shift) & ~(~uint64_t{0} >> (shift + length));
  word = __builtin_bswap64(__builtin_bswap64(word) | mask);
  std::memcpy(row + (from >> 3), &word, 8);
}

enum class Scheme : uint8_t { modifiedHuffman, group3OneD, group3TwoD, group4 };

// How a row ended.
enum class RowEnd : uint8_t {
  full,       // all pixels coded
  eol,        // an EOL before the row was full; it introduces the next row (Group 3)
  damaged,    // a bad code (Group 3): resynchronise on the next EOL
  endOfData,  // the data ran out, or the Group 4 EOL
  error,      // status_ says why
};

class Decoder {
 public:
  Decoder(std::span<const uint8_t> data, const FaxParams& params, uint32_t* lineA, uint32_t* lineB,
          std::size_t changeCapacity, uint8_t* row)
      : bits_(data, params.fillOrder == 2),
        width_(params.width),
        rows_(params.rows),
        cur_(lineA),
        ref_(lineB),
        capacity_(changeCapacity),
        row_(row),
        rowBytes_(faxRowBytes(params.width)) {
    if (params.kind == FaxKind::modifiedHuffman) {
      scheme_ = Scheme::modifiedHuffman;
    } else if (params.kind == FaxKind::group4) {
      scheme_ = Scheme::group4;
    } else {
      scheme_ = (params.t4Options & kT4TwoDimensional) ? Scheme::group3TwoD : Scheme::group3OneD;
    }
    // Group 4's first reference line is all white.
    endLine(ref_, 0);
    refCount_ = 0;
    haveReference_ = scheme_ == Scheme::group4;
  }

  FaxOutcome run(FaxRowSink& sink) {
    FaxOutcome outcome;
    bool dataEnded = false;
    for (uint32_t y = 0; y < rows_; ++y) {
      if (dataEnded) {
        std::memset(row_, 0, rowBytes_);
      } else {
        const RowEnd end = decodeRow();
        if (end == RowEnd::error) {
          outcome.status = status_;
          return outcome;
        }
        if (end == RowEnd::endOfData) dataEnded = true;
        if (end == RowEnd::eol || end == RowEnd::damaged) ++outcome.damagedRows;
        // The rest of an unfinished row is white.
        if (end != RowEnd::full && black_) change(a0_);
        endLine(cur_, count_);
        std::swap(cur_, ref_);
        refCount_ = count_;
        haveReference_ = true;
        render();
        if (end != RowEnd::endOfData) ++outcome.codedRows;
      }
      if (!sink.putRow(y, std::span<const uint8_t>(row_, rowBytes_))) {
        outcome.status = FaxStatus::stopped;
        return outcome;
      }
      ++outcome.rowsDelivered;
    }
    return outcome;
  }

 private:
  bool strict() const { return scheme_ == Scheme::modifiedHuffman || scheme_ == Scheme::group4; }

  RowEnd fail(FaxStatus status) {
    status_ = status;
    return RowEnd::error;
  }

  RowEnd decodeRow() {
    a0_ = 0;
    black_ = false;
    count_ = 0;
    switch (scheme_) {
      case Scheme::modifiedHuffman:
        // TIFF 6.0, section 10: each row starts on a byte boundary.
        bits_.alignToByte();
        return decodeOneD();
      case Scheme::group4:
        return decodeTwoD();
      case Scheme::group3OneD:
      case Scheme::group3TwoD:
        break;
    }
    if (!eolPending_ && !scanToEol()) return RowEnd::endOfData;
    eolPending_ = false;
    if (scheme_ == Scheme::group3OneD) return decodeOneD();
    // T.4, section 4.2.1.3.1: a tag bit after the EOL, 1 for a
    // one-dimensional row, 0 for a two-dimensional one.
    bits_.need(1);
    const bool oneD = bits_.peek(1) != 0;
    bits_.consume(1);
    if (bits_.overrun()) return RowEnd::endOfData;
    if (oneD) return decodeOneD();
    if (!haveReference_) return fail(FaxStatus::missingReference);
    return decodeTwoD();
  }

  // Records a colour change at pos. A change at a position already changed
  // undoes it (a zero-length run), so the list stays strictly increasing and
  // always describes the pixels.
  bool change(uint32_t pos) {
    if (pos >= width_) return true;
    if (count_ > 0 && cur_[count_ - 1] == pos) {
      --count_;
      return true;
    }
    if (count_ == capacity_) return false;
    cur_[count_++] = pos;
    return true;
  }

  // Three entries at the width after the changes make every search for b1
  // and b2 stop at the row end.
  void endLine(uint32_t* line, std::size_t count) {
    line[count] = line[count + 1] = line[count + 2] = width_;
  }

  void render() {
    uint8_t* const row = row_;
    const uint32_t* const changes = ref_;
    const std::size_t count = refCount_;
    std::memset(row, 0, rowBytes_);
    std::size_t k = 0;
    for (; k + 1 < count; k += 2) fillRun(row, changes[k], changes[k + 1]);
    if (k < count) fillRun(row, changes[k], width_);
  }

  // What an EOL inside a row means for this scheme.
  RowEnd eolInRow() {
    switch (scheme_) {
      case Scheme::modifiedHuffman:
        return fail(FaxStatus::badCode);
      case Scheme::group4:
        // T.6, section 2.4: the EOFB that ends the coded data.
        return RowEnd::endOfData;
      case Scheme::group3OneD:
      case Scheme::group3TwoD:
        break;
    }
    eolPending_ = true;
    return RowEnd::eol;
  }

  RowEnd badCode() { return strict() ? fail(FaxStatus::badCode) : RowEnd::damaged; }

  // Consumes zeros up to and including the next one bit.
  bool skipZerosAndOne(BitReader& bits) {
    for (;;) {
      bits.need(56);
      const unsigned zeros = bits.leadingZeros();
      if (zeros < bits.available()) {
        bits.consume(zeros + 1);
        return !bits.overrun();
      }
      bits.consume(zeros);
      if (bits.overrun()) return false;
    }
  }

  // Skips everything up to and including the next EOL (eleven or more
  // zeros and a one). False when the data ends first.
  bool scanToEol() {
    unsigned zeros = 0;
    for (;;) {
      bits_.need(56);
      const unsigned lead = bits_.leadingZeros();
      zeros = std::min(zeros + lead, fax::kEolZeros);
      if (lead == bits_.available()) {
        bits_.consume(lead);
        if (bits_.overrun()) return false;
        continue;
      }
      bits_.consume(lead + 1);
      if (bits_.overrun()) return false;
      if (zeros >= fax::kEolZeros) return true;
      zeros = 0;
    }
  }

  // One run of make-up codes and a terminating code (T.4, section 4.1.1),
  // of at most `room` pixels.
  RowEnd readRun(BitReader& bits, bool black, uint32_t room, uint32_t& run) {
    const uint16_t* table = black ? fax::kBlackTable.data() : fax::kWhiteTable.data();
    const unsigned indexBits = black ? fax::kBlackBits : fax::kWhiteBits;
    run = 0;
    for (;;) {
      bits.need(indexBits);
      const uint16_t entry = table[bits.peek(indexBits)];
      const uint16_t value = fax::runValue(entry);
      if (value <= fax::kMaxRun) {
        bits.consume(fax::runLength(entry));
        if (bits.overrun()) return RowEnd::endOfData;
        if (value > room - run) {
          if (strict()) return fail(FaxStatus::runOverflow);
          // Group 3: cut at the row end, which ends the run.
          run = room;
          return RowEnd::full;
        }
        run += value;
        if (value < 64) return RowEnd::full;
        continue;
      }
      if (value == fax::kRunEol) {
        bits.consume(fax::runLength(entry));
        if (bits.overrun()) return RowEnd::endOfData;
        return eolInRow();
      }
      if (value == fax::kRunZeros) {
        // Twelve or more zeros: an EOL with fill bits, unless the data ends.
        if (!skipZerosAndOne(bits)) return RowEnd::endOfData;
        return eolInRow();
      }
      return badCode();
    }
  }

  // T.4, section 4.1: alternating white and black runs, white first. The
  // bit reader is a local while the row is decoded, as in decodeTwoD().
  RowEnd decodeOneD() {
    BitReader bits = bits_;
    RowEnd end = RowEnd::full;
    for (;;) {
      uint32_t run = 0;
      end = readRun(bits, black_, width_ - a0_, run);
      if (end != RowEnd::full) break;
      a0_ += run;
      if (a0_ == width_) break;
      if (!change(a0_)) {
        end = badCode();
        break;
      }
      black_ = !black_;
    }
    bits_ = bits;
    return end;
  }

  // T.4, section 4.2.1.3: each changing element coded against the
  // reference line. The row's state lives in locals while the row is
  // decoded (a store of a change cannot then be taken to overwrite it) and
  // goes back to the members on the way out.
  RowEnd decodeTwoD() {
    BitReader bits = bits_;
    uint32_t a0 = a0_;
    bool black = black_;
    std::size_t count = count_;
    uint32_t* const cur = cur_;
    const uint32_t* const ref = ref_;
    const uint32_t width = width_;
    const std::size_t capacity = capacity_;
    const auto leave = [&](RowEnd end) {
      bits_ = bits;
      a0_ = a0;
      black_ = black;
      count_ = count;
      return end;
    };
    // As change(), on the locals.
    const auto change = [&](uint32_t pos) {
      if (pos >= width) return true;
      if (count > 0 && cur[count - 1] == pos) {
        --count;
        return true;
      }
      if (count == capacity) return false;
      cur[count++] = pos;
      return true;
    };

    bool start = true;  // a0 is the imaginary white pixel before the row
    std::size_t pb = 0;
    while (a0 < width) {
      // b1: the first changing element of the reference line right of a0
      // whose colour is opposite to a0's. Changes at even indices turn
      // black. a0 never moves left, and every change before pb - 1 lies at
      // or left of the previous a0, so the search resumes at pb - 1.
      std::size_t i = pb > 0 ? pb - 1 : 0;
      if (!start) {
        while (ref[i] <= a0) ++i;
      }
      if ((i & 1u) != (black ? 1u : 0u)) ++i;
      pb = i;
      const uint32_t b1 = ref[i];
      const uint32_t b2 = ref[i + 1];

      bits.need(12);
      const uint8_t entry = fax::kModeTable[bits.peek(fax::kModeBits)];
      const Mode mode = fax::modeOf(entry);
      // Vertical modes code most changes of a page: they take the short way.
      if (mode >= Mode::v0 && mode <= Mode::vl3) {
        static constexpr int kOffset[] = {0, 1, 2, 3, -1, -2, -3};
        bits.consume(fax::modeLength(entry));
        if (bits.overrun()) return leave(RowEnd::endOfData);
        start = false;
        const int64_t a1 = int64_t{b1} + kOffset[int(mode) - int(Mode::v0)];
        // a1 is cut at the row end; one left of a0 (bad data) codes an
        // empty run.
        a0 = static_cast<uint32_t>(std::clamp<int64_t>(a1, a0, width));
        if (!change(a0)) return leave(badCode());
        black = !black;
        continue;
      }
      if (mode == Mode::zeros) {
        const uint32_t next = bits.peek(12);
        if (next > 1) return leave(badCode());
        if (next == 1) {
          bits.consume(12);
          if (bits.overrun()) return leave(RowEnd::endOfData);
        } else if (!skipZerosAndOne(bits)) {
          return leave(RowEnd::endOfData);
        }
        return leave(eolInRow());
      }
      bits.consume(fax::modeLength(entry));
      if (bits.overrun()) return leave(RowEnd::endOfData);
      start = false;
      switch (mode) {
        case Mode::pass:
          // a0 moves under b2, the colour stays.
          a0 = b2;
          break;
        case Mode::horizontal: {
          uint32_t run1 = 0;
          uint32_t run2 = 0;
          RowEnd end = readRun(bits, black, width - a0, run1);
          if (end != RowEnd::full) return leave(end);
          a0 += run1;
          if (!change(a0)) return leave(badCode());
          black = !black;
          end = readRun(bits, black, width - a0, run2);
          if (end != RowEnd::full) return leave(end);
          a0 += run2;
          if (!change(a0)) return leave(badCode());
          black = !black;
          break;
        }
        case Mode::extension:
          // Uncompressed mode and the other extensions are not supported.
          return leave(fail(FaxStatus::unsupported));
        default:  // zeros, invalid (vertical modes went the short way)
          return leave(badCode());
      }
    }
    return leave(RowEnd::full);
  }

  BitReader bits_;
  uint32_t width_;
  uint32_t rows_;
  Scheme scheme_ = Scheme::group4;
  uint32_t* cur_;
  uint32_t* ref_;
  std::size_t capacity_;
  std::size_t count_ = 0;     // changes in cur_
  std::size_t refCount_ = 0;  // changes in ref_
  uint8_t* row_;
  std::size_t rowBytes_;
  uint32_t a0_ = 0;
  bool black_ = false;
  bool eolPending_ = false;
  bool haveReference_ = false;
  FaxStatus status_ = FaxStatus::ok;
};

}  // namespace

FaxStatus checkFaxParams(const FaxParams& params) {
  if (params.width == 0 || params.width > kMaxFaxWidth) return FaxStatus::badParams;
  if (params.fillOrder != 1 && params.fillOrder != 2) return FaxStatus::badParams;
  switch (params.kind) {
    case FaxKind::modifiedHuffman:
    case FaxKind::group3:
    case FaxKind::group4:
      return FaxStatus::ok;
  }
  return FaxStatus::badParams;
}

FaxOutcome decodeFax(std::span<const uint8_t> data, const FaxParams& params, FaxRowSink& sink) {
  FaxOutcome outcome;
  outcome.status = checkFaxParams(params);
  if (outcome.status != FaxStatus::ok || params.rows == 0) return outcome;
  if (data.empty()) {
    outcome.status = FaxStatus::noData;
    return outcome;
  }
  // A line has at most one change per pixel, and every change costs at
  // least one bit of input, so short data needs short lists however wide
  // the row claims to be.
  const std::size_t inputBits = data.size() > (SIZE_MAX / 8) ? SIZE_MAX : data.size() * 8;
  const std::size_t capacity = std::min<std::size_t>(params.width, inputBits) + 2;
  const std::size_t lineSize = capacity + 3;
  std::unique_ptr<uint32_t[]> lines(new (std::nothrow) uint32_t[2 * lineSize]);
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[faxRowBytes(params.width) + kRowSlack]);
  if (!lines || !row) {
    outcome.status = FaxStatus::noMemory;
    return outcome;
  }
  Decoder decoder(data, params, lines.get(), lines.get() + lineSize, capacity, row.get());
  return decoder.run(sink);
}

Status toStatus(FaxStatus status) {
  switch (status) {
    case FaxStatus::ok:
    case FaxStatus::stopped: return Status::success();
    case FaxStatus::noMemory: return Status::host(kMemoryFullError);
    case FaxStatus::unsupported: return unsupported("fax uncompressed mode");
    case FaxStatus::noData: return truncated("fax strip without data");
    case FaxStatus::badParams:
    case FaxStatus::badCode:
    case FaxStatus::runOverflow:
    case FaxStatus::missingReference: return malformed("bad fax code");
  }
  return malformed("bad fax code");
}

}  // namespace velumar::tiff
