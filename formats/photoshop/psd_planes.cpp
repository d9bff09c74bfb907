/*
 * Turns planar channel samples into destination pixels in three steps that must run in order.
 * Configuring picks the stored channels to read and the conversion, locating rows walks the stream
 * once to record where each picked channel's rows lie, and decoding seeks to those positions for
 * whichever rows are asked for. The slot list ties the steps together: it holds channel numbers in
 * the order the conversion takes them, colours first and alpha last, and the row positions run
 * parallel to it. Configuring again drops the positions, and decoding is refused until rows are
 * located anew.
 */
#include "formats/photoshop/psd_planes.h"

#include <algorithm>
#include <cstring>

#include "velumar/bytes.h"
#include "velumar/checked.h"
#include "velumar/errors.h"
#include "velumar/imaging.h"

namespace velumar::photoshop {

std::optional<OutputKind> outputKindOf(OSType code) {
  switch (code) {
    case fourcc("rgb "): return OutputKind::rgb;
    case kCMYKPixelFormat: return OutputKind::cmyk;
    case kGrey16PixelFormat: return OutputKind::grey16;
    case kGreyAlpha32PixelFormat: return OutputKind::greyAlpha32;
    case kRGB48PixelFormat: return OutputKind::rgb48;
    case kARGB64PixelFormat: return OutputKind::argb64;
    default: return std::nullopt;
  }
}

namespace {

// The channels each output kind needs, whatever the depth. The rgb kind has no entry because its
// channel count follows from the descriptor depth, which configure handles in its own branch.
struct KindRule {
  OutputKind kind;
  uint32_t colours;
  bool alpha;
  uint32_t wordsPerPixel;  // 16-bit kinds: words written per pixel
};
constexpr KindRule kKinds[] = {
    {OutputKind::cmyk, 4, false, 0},       {OutputKind::grey16, 1, false, 1}, {OutputKind::greyAlpha32, 1, true, 2},
    {OutputKind::rgb48, 3, false, 3},      {OutputKind::argb64, 3, true, 4},
};

}  // namespace

// Earlier state is cleared before any check, so a refused layout leaves the decoder unlocated and
// decodeRows answers an error instead of using the previous image's positions.
OSErr PlaneDecoder::configure(const PlaneLayout& layout, OutputKind kind, uint16_t transferMode) {
  layout_ = layout;
  kind_ = kind;
  transferMode_ = transferMode;
  located_ = false;
  rows_.clear();
  slots_.clear();
  if (layout.bytesPerSample != 1 && layout.bytesPerSample != 2) return kCodecDataError;
  if (layout.width == 0 || layout.height == 0 || layout.channels == 0) return kCodecDataError;

  uint32_t colours = 0;
  bool alpha = false;
  if (kind == OutputKind::rgb) {
    switch (layout.depth) {
      case 1:
        if (layout.bytesPerSample != 1) return kCodecDataError;
        colours = 1, convert_ = Convert::straight;
        break;
      case 8:
      case 40:
        // 8-bit samples are already the destination's bytes and skip the plane buffer; 16-bit ones
        // have to pass through it to lose their low bytes.
        colours = 1, convert_ = layout.bytesPerSample == 1 ? Convert::straight : Convert::highBytes;
        break;
      case 24: colours = 3, convert_ = Convert::argb; break;
      case 32: colours = 3, alpha = true, convert_ = Convert::argbAlpha; break;
      default: return kParamError;
    }
  } else {
    const KindRule* rule = nullptr;
    for (const auto& r : kKinds)
      if (r.kind == kind) rule = &r;
    if (!rule) return kCodecDataError;
    colours = rule->colours;
    alpha = rule->alpha;
    convert_ = kind == OutputKind::cmyk ? Convert::cmyk : Convert::words;
    // The 16-bit kinds copy samples as stored.
    if (convert_ == Convert::words && layout.bytesPerSample != 2) return kCodecDataError;
  }
  // A layer's channels are found by their ids where the layer's record
  // gave them. Otherwise: the composite stores colour channels first and
  // extra channels after them, and a layer with more channels than colours
  // is taken to hold its transparency first.
  bool byId = layout.layerData;
  // Index 0 of idPositions is the transparency, hence c + 1 for the colours. One missing id is
  // enough to give up on ids and take all channels by position, so the two schemes never mix.
  for (uint32_t c = 0; c < colours && byId; ++c) byId = layout.idPositions[c + 1] >= 0;
  if (alpha && byId) byId = layout.idPositions[0] >= 0;
  if (byId) {
    for (uint32_t c = 0; c < colours; ++c) slots_.push_back(static_cast<uint32_t>(layout.idPositions[c + 1]));
    if (alpha) slots_.push_back(static_cast<uint32_t>(layout.idPositions[0]));
  } else {
    // Either way alpha ends up last in slots_. At depth 32 with four channels, a composite gives
    // slots 0, 1, 2, 3 and a layer without ids gives 1, 2, 3, 0.
    const bool alphaFirst = layout.layerData && layout.channels > colours;
    const uint32_t firstColour = alphaFirst ? 1 : 0;
    for (uint32_t c = 0; c < colours; ++c) slots_.push_back(firstColour + c);
    if (alpha) slots_.push_back(alphaFirst ? 0 : colours);
  }
  // Catches outputs that need more channels than are stored: a three-channel composite at depth 32
  // would take its alpha from slot 3, which does not exist.
  for (uint32_t slot : slots_)
    if (slot >= layout.channels) return kCodecDataError;
  // A 1-bit image has one bit per pixel, whatever a "chct" says.
  if (layout.depth == 1 && kind == OutputKind::rgb) slots_.resize(1);
  rows_.resize(slots_.size());
  // Depth 40 is the host's grey, 0 white; duotone data, like grayscale,
  // store 0 as the darkest tone.
  invert_ = layout.depth == 40 && kind == OutputKind::rgb;
  return kNoError;
}

// 1-bit rows are rounded up to whole bytes, so a width of 10 takes 2 bytes.
std::size_t PlaneDecoder::rowLength() const {
  if (layout_.depth == 1 && kind_ == OutputKind::rgb) return (layout_.width + 7) / 8;
  return std::size_t{layout_.bytesPerSample} * layout_.width;
}

// One row from each slot's plane: 100 pixels of rgb48 need 200 bytes times 3 slots, 600 in all.
std::size_t PlaneDecoder::planeBytesPerRow() const {
  if (convert_ == Convert::straight) return 0;
  return rowLength() * slots_.size();
}

OSErr PlaneDecoder::locateRows(formats::CodecDataStream& stream) {
  const uint32_t height = layout_.height;
  const uint64_t length = rowLength();
  // Channels are walked up to the highest one needed, since a packed or layer channel's start is
  // known only after those before it are measured. Data after that channel is not examined.
  const uint32_t lastChannel = *std::max_element(slots_.begin(), slots_.end());
  // Null marks a channel that is not read; its lengths still have to be added up to find the next
  // one.
  auto slotOf = [&](uint32_t channel) -> ChannelRows* {
    for (std::size_t s = 0; s < slots_.size(); ++s)
      if (slots_[s] == channel) return &rows_[s];
    return nullptr;
  };
  std::vector<uint8_t> counts(std::size_t{height} * 2);
  // Reads one channel's packed row lengths at the stream's position and
  // lays its rows out from `start`; answers the end of its last row.
  auto packedRows = [&](ChannelRows* rows, uint64_t start, uint64_t& end) -> OSErr {
    if (OSErr err = stream.read(counts)) return err;
    if (rows) {
      rows->raw = false;
      rows->starts.resize(std::size_t{height} + 1);
    }
    // The table holds lengths, so positions are running sums. A start of 100 with lengths 5 and 3
    // gives 100, 105 and 108; the extra last entry lets a row's packed size be taken as the
    // difference of two neighbours.
    uint64_t position = start;
    for (uint32_t r = 0; r < height; ++r) {
      if (rows) rows->starts[r] = position;
      position += loadU16be(counts.data() + 2 * std::size_t{r});
    }
    if (rows) rows->starts[height] = position;
    // Rows the data cannot hold are refused before anything is decoded.
    if (position > stream.size()) return kCodecDataError;
    end = position;
    return kNoError;
  };

  if (!layout_.layerData) {
    if (!layout_.runLength) {
      const uint64_t plane = length * height;
      // Only the planes up to the last channel read must be present; a composite cut short in a
      // later extra channel is still accepted.
      if (plane * (lastChannel + 1) > stream.size()) return kCodecDataError;
      for (std::size_t s = 0; s < slots_.size(); ++s) rows_[s] = {true, plane * slots_[s], {}};
      located_ = true;
      return kNoError;
    }
    // The composite's tables: channels x height lengths, channel after
    // channel, then the rows in the same order.
    const uint64_t tables = uint64_t{layout_.channels} * height * 2;
    if (tables > stream.size()) return kCodecDataError;
    if (OSErr err = stream.seek(0)) return err;
    // The position goes in by value as the start and comes back by reference as the end, so each
    // channel's rows follow the previous channel's. The stream itself moves through the tables
    // only, one channel's lengths per call.
    uint64_t position = tables;
    for (uint32_t c = 0; c <= lastChannel; ++c)
      if (OSErr err = packedRows(slotOf(c), position, position)) return err;
    located_ = true;
    return kNoError;
  }

  // Layer data: each channel opens with its compression code.
  uint64_t position = 0;
  for (uint32_t c = 0; c <= lastChannel; ++c) {
    if (OSErr err = stream.seek(position)) return err;
    uint8_t code[2];
    if (OSErr err = stream.read(code)) return err;
    ChannelRows* rows = slotOf(c);
    // Sample data, or the table of lengths, follows the 2-byte code. A raw 8-bit channel of 10 x 4
    // at position 0 has its rows at 2 to 41, and the next channel's code at 42.
    const uint64_t first = position + 2;
    switch (loadU16be(code)) {
      case 0:
        if (rows) *rows = {true, first, {}};
        position = first + length * height;
        if (position > stream.size()) return kCodecDataError;
        break;
      case 1:
        // The stream stands just after the code here, which is where packedRows expects the
        // lengths; the rows begin after those 2 bytes per row.
        if (OSErr err = packedRows(rows, first + uint64_t{height} * 2, position)) return err;
        break;
      default:
        // Deflate-compressed channels are not decoded.
        return kCodecDataError;
    }
  }
  located_ = true;
  return kNoError;
}

// Stored rows of a channel follow one another, so a single seek serves the whole run. For packed
// rows this relies on unpackBits leaving the stream at the end of the packed bytes it was given.
OSErr PlaneDecoder::readChannelRows(formats::CodecDataStream& stream, const ChannelRows& rows, uint32_t first, uint32_t count,
                                    uint8_t* out, int64_t stride) const {
  const std::size_t length = rowLength();
  if (rows.raw) {
    if (OSErr err = stream.seek(rows.base + uint64_t{first} * length)) return err;
    for (uint32_t r = 0; r < count; ++r, out += stride)
      if (OSErr err = stream.read({out, length})) return err;
    return kNoError;
  }
  if (OSErr err = stream.seek(rows.starts[first])) return err;
  for (uint32_t r = first; r < first + count; ++r, out += stride) {
    const uint64_t packed = rows.starts[r + 1] - rows.starts[r];
    if (OSErr err = stream.unpackBits({out, length}, static_cast<std::size_t>(packed))) return err;
  }
  return kNoError;
}

OSErr PlaneDecoder::decodeRows(formats::CodecDataStream& stream, uint32_t first, uint32_t count, uint8_t* destination,
                               int64_t rowBytes, std::span<uint8_t> planes) {
  if (!located_) return kCodecDataError;
  // Rows below the image are not an error: the destination is left as it is. The count is then cut
  // by subtraction, which cannot wrap, as first + count could.
  if (first >= layout_.height) return kNoError;
  count = std::min(count, layout_.height - first);
  if (convert_ == Convert::straight) {
    if (rowBytes < static_cast<int64_t>(rowLength())) return kParamError;
    if (OSErr err = readChannelRows(stream, rows_[0], first, count, destination, rowBytes)) return err;
    // Straight rows never reach convertRows, so the inversion for depth 40 is done here in the
    // destination.
    if (invert_)
      for (uint32_t r = 0; r < count; ++r)
        for (uint8_t *p = destination + r * rowBytes, *end = p + rowLength(); p != end; ++p) *p = static_cast<uint8_t>(~*p);
    return kNoError;
  }
  const std::size_t perRow = planeBytesPerRow();
  // As many rows at a time as the buffer holds. With 600 bytes per row and a 1500-byte buffer, 5
  // rows are done as 2, 2 and 1. The division is sound because configure refuses a zero width.
  const auto chunkRows = static_cast<uint32_t>(std::min<std::size_t>(planes.size() / perRow, count));
  if (chunkRows == 0) return kParamError;
  const std::size_t length = rowLength();
  while (count > 0) {
    const uint32_t n = std::min(chunkRows, count);
    // Planes are laid out for the rows of this pass, so a shorter last pass packs them closer
    // together. convertRows works out the plane size from the span's length, which is why it gets
    // exactly the bytes filled.
    const std::size_t planeSize = length * n;
    for (std::size_t s = 0; s < slots_.size(); ++s)
      if (OSErr err = readChannelRows(stream, rows_[s], first, n, planes.data() + s * planeSize, static_cast<int64_t>(length)))
        return err;
    convertRows(planes.first(planeSize * slots_.size()), n, destination, rowBytes);
    destination += rowBytes * n;
    first += n;
    count -= n;
  }
  return kNoError;
}

namespace {
constexpr auto kStraight = static_cast<uint16_t>(kStraightAlphaMode);
constexpr auto kPremultipliedWhite = static_cast<uint16_t>(kPremultipliedWhiteAlphaMode);
constexpr auto kPremultipliedBlack = static_cast<uint16_t>(kPremultipliedBlackAlphaMode);
}  // namespace

void compositeArgbRow(const uint8_t* red, const uint8_t* green, const uint8_t* blue, const uint8_t* alpha, uint8_t* destination,
                      std::size_t width, uint16_t transferMode) {
  const bool blends = transferMode == kStraight || transferMode == kPremultipliedWhite || transferMode == kPremultipliedBlack;
  for (std::size_t x = 0; x < width; ++x) {
    uint8_t* p = destination + 4 * x;
    const uint32_t a = alpha[x];
    const uint8_t s[3] = {red[x], green[x], blue[x]};
    if (!blends) {
      p[0] = static_cast<uint8_t>(a), p[1] = s[0], p[2] = s[1], p[3] = s[2];
      continue;
    }
    // A fully transparent pixel leaves the destination alone, its A byte included, even if its
    // colours are not zero.
    if (a == 0) continue;
    if (a == 255) {
      p[0] = 0xFF, p[1] = s[0], p[2] = s[1], p[3] = s[2];
      continue;
    }
    for (int c = 0; c < 3; ++c) {
      const uint32_t d = p[1 + c];
      uint32_t v = 0;
      // With d = 200, s = 100 and a = 51, straight alpha gives (200 * 204 + 100 * 51) / 255 = 180.
      // Premultiplied white first takes off the white share, 255 - a: s = 230 leaves 26, and 160 +
      // 26 = 186. That difference is at most a, so the sum cannot pass 255.
      if (transferMode == kStraight) v = (d * (255 - a) + s[c] * a) / 255;
      else if (transferMode == kPremultipliedWhite) v = (d * (255 - a) + (s[c] > 255 - a ? s[c] - (255 - a) : 0) * 255) / 255;
      // A colour above its alpha is not premultiplied data: it saturates.
      else v = std::min<uint32_t>((d * (255 - a) + s[c] * 255u) / 255, 255);
      p[1 + c] = static_cast<uint8_t>(v);
    }
    p[0] = 0xFF;
  }
}

// The planes are working space: narrowing 16-bit samples overwrites them, so they cannot be
// converted twice.
void PlaneDecoder::convertRows(std::span<uint8_t> planes, uint32_t count, uint8_t* destination, int64_t rowBytes) const {
  const std::size_t width = layout_.width;
  const std::size_t slots = slots_.size();
  const std::size_t planeSize = planes.size() / slots;
  uint8_t* base = planes.data();
  // 16-bit samples into 8-bit pixels: each plane keeps its high bytes, in
  // place, as a plane of width-byte rows.
  std::size_t sampleRow = rowLength();
  if (layout_.bytesPerSample == 2 && convert_ != Convert::words) {
    // Samples are big-endian, so the high byte comes first: 12 34 AB CD becomes 12 AB. Going
    // upwards is what makes this work in place, as the write index i never passes the read index 2
    // * i. Planes keep their starting places; only the row step shrinks to width.
    for (std::size_t s = 0; s < slots; ++s) {
      uint8_t* plane = base + s * planeSize;
      for (std::size_t i = 0; i < width * count; ++i) plane[i] = plane[2 * i];
    }
    sampleRow = width;
  }
  for (uint32_t r = 0; r < count; ++r, destination += rowBytes) {
    // Four entries are enough, since no conversion takes more than four slots.
    const uint8_t* in[4] = {};
    for (std::size_t s = 0; s < slots; ++s) in[s] = base + s * planeSize + r * sampleRow;
    switch (convert_) {
      case Convert::straight: break;
      case Convert::highBytes:
        // Depth 40 with 16-bit samples is inverted here, after narrowing, to match what decodeRows
        // does for 8-bit rows.
        for (std::size_t x = 0; x < width; ++x) destination[x] = invert_ ? static_cast<uint8_t>(~in[0][x]) : in[0][x];
        break;
      case Convert::argb:
        for (std::size_t x = 0; x < width; ++x) {
          uint8_t* p = destination + 4 * x;
          p[0] = 0xFF, p[1] = in[0][x], p[2] = in[1][x], p[3] = in[2][x];
        }
        break;
      case Convert::argbAlpha: compositeArgbRow(in[0], in[1], in[2], in[3], destination, width, transferMode_); break;
      case Convert::cmyk:
        for (std::size_t x = 0; x < width; ++x) {
          uint8_t* p = destination + 4 * x;
          p[0] = static_cast<uint8_t>(255 - in[0][x]), p[1] = static_cast<uint8_t>(255 - in[1][x]);
          p[2] = static_cast<uint8_t>(255 - in[2][x]), p[3] = static_cast<uint8_t>(255 - in[3][x]);
        }
        break;
      case Convert::words: {
        // Alpha leads in the host's formats, and follows the colours in the
        // slot order.
        const bool alpha = kind_ == OutputKind::greyAlpha32 || kind_ == OutputKind::argb64;
        const std::size_t colours = alpha ? slots - 1 : slots;
        const std::size_t words = slots;
        for (std::size_t x = 0; x < width; ++x) {
          uint8_t* p = destination + 2 * words * x;
          std::size_t w = 0;
          // Alpha is read from the last slot but written first: an argb64 pixel has it at byte 0
          // and its colours at 2, 4 and 6. Copying byte pairs keeps the stored byte order and asks
          // no alignment of either side.
          if (alpha) std::memcpy(p + 2 * w++, in[colours] + 2 * x, 2);
          for (std::size_t c = 0; c < colours; ++c) std::memcpy(p + 2 * w++, in[c] + 2 * x, 2);
        }
        break;
      }
    }
  }
}

}  // namespace velumar::photoshop
