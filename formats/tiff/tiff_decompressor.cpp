// The TIFF decompressor ('imdc' 'tiff'): turns one image of a TIFF file
// into destination pixels band by band. It reads the file again on every
// band (header, directory, strip or tile table) and checks it against what
// the descriptor and its extensions promised; rows go straight into the
// destination, with no intermediate image.
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "formats/common/host_source.h"
#include "formats/tiff/decode.h"
#include "formats/tiff/fax_bridge.h"
#include "formats/tiff/plan.h"
#include "framework/codec.h"
#include "framework/dispatch.h"
#include "framework/host.h"
#include "framework/lifecycle.h"
#include "framework/messages.h"
#include "framework/owners.h"
#include "resources/ids.h"
#include "velumar/bytes.h"

namespace velumar::tiff {
namespace {

using namespace codec_selectors;

constexpr int16_t kCodecInfoId = ids::kTiffCodecInfo;
// Stands for a descriptor without a 'cspc' extension. For it, preDecompress() offers no list of
// pixel types and asks for a plain depth.
constexpr OSType kRGBSpace = fourcc("rgb ");
constexpr int16_t kGreySeeds[] = {34, 36, 40};  // the host's grey ramps of 2, 4 and 8 bits

// The decode plan of the image being drawn, kept across its bands: made at
// the first band, for the expectations and data size it was made for.
struct KeptPlan {
  DecodeExpectations expect;
  uint64_t size = 0;
  DecodePlan plan;
};

// What pre-decompress remembers of the descriptor.
struct Storage {
  CodecWords words;
  Handle wantedTypes;
  uint32_t tileWidth;
  uint32_t tileHeight;
  uint32_t rowsPerStrip;
  int32_t depth;
  OSType colorSpace;
  uint32_t planar;
  uint32_t imageIndex;
  // Owned by the storage; null until a band has been planned with success.
  KeptPlan* kept;

  // Sets only the defaults that are not zero. The remaining fields must be zero beforehand, above
  // all wantedTypes and kept, which release() and forgetPlan() would otherwise free as stray
  // pointers.
  void initialize() {
    colorSpace = kRGBSpace;
    imageIndex = 1;
  }
  // Clearing the pointer makes repeated calls harmless, as preDecompress(), bandDecompress() and
  // release() can each get here.
  void forgetPlan() {
    delete kept;
    kept = nullptr;
  }
  void release() {
    // preDecompress() also places this handle in the request, but the storage stays its owner and
    // gives it up only here.
    if (wantedTypes) host::ReleaseHandle(wantedTypes);
    wantedTypes = nullptr;
    forgetPlan();
  }
};

// The layout extensions of a descriptor, with their defaults.
struct Layout {
  int32_t depth = 0;
  OSType colorSpace = kRGBSpace;
  uint32_t planar = 0;
  uint32_t tileWidth = 0, tileHeight = 0;
  uint32_t rowsPerStrip = 0;
  uint32_t imageIndex = 1;
  // Compares each field, so a field added to Layout also has to be kept in Storage and copied in
  // descriptorsEquivalent(), or equal descriptors would compare as different.
  bool operator==(const Layout&) const = default;
};

// Reads count big-endian 32-bit values from the first extension of this type. A missing or short
// extension returns false and leaves values untouched, so the caller's default stands; two values
// need at least 8 bytes, and further bytes are ignored.
bool extensionValues(Handle descriptor, OSType type, uint32_t* values, int count) {
  Handle extension = nullptr;
  const OSErr found = host::GetDescriptorExtension(descriptor, &extension, type, 1);
  // Takes the handle before the result is checked, so that each return below lets go of it.
  const OwnedHandle owned(extension);
  if (found != kNoError || !extension) return false;
  const bool ok = host::HandleByteCount(extension) >= 4 * count;
  for (int i = 0; ok && i < count; ++i) values[i] = loadU32be(*extension + 4 * i);
  return ok;
}

Layout layoutOf(Handle descriptor) {
  Layout l;
  l.depth = reinterpret_cast<const ImageDescriptor*>(*descriptor)->depth;
  // Shared by the reads below; a value is taken over only when its own read succeeded.
  uint32_t v[2] = {};
  if (extensionValues(descriptor, fourcc("cspc"), v, 1)) l.colorSpace = v[0];
  if (extensionValues(descriptor, fourcc("plnr"), v, 1)) l.planar = v[0];
  if (extensionValues(descriptor, fourcc("tile"), v, 2)) l.tileWidth = v[0], l.tileHeight = v[1];
  if (extensionValues(descriptor, fourcc("strp"), v, 1)) l.rowsPerStrip = v[0];
  // Images are counted from 1, so an index of 0 is ignored and the first image is used.
  if (extensionValues(descriptor, fourcc("indx"), v, 1) && v[0] > 0) l.imageIndex = v[0];
  return l;
}

// A map without a pixel format is identified by its depth, since depths such as 8 or 32 serve as
// format codes themselves.
OSType formatOf(const PixelMap& map) { return map.pixelFormat ? map.pixelFormat : static_cast<OSType>(map.pixelSize); }

// Tells the host which depth, band height and padding the image needs, and stores the layout that
// bandDecompress() and descriptorsEquivalent() rely on later.
ComponentResult preDecompress(Storage* storage, DecompressRequest* request) {
  if (!request || !request->capabilities || !request->descriptor) return kParamError;
  CapabilityRecord& c = *request->capabilities;
  const auto& desc = *reinterpret_cast<const ImageDescriptor*>(*request->descriptor);
  // The check in bandDecompress() compares only expectations and size, so another file that agrees
  // in both would otherwise be drawn with the old plan.
  storage->forgetPlan();  // a new image
  c.flags = 0;
  c.extendWidth = c.extendHeight = 0;
  // Depths 34, 36 and 40 are grey of 2, 4 and 8 bits and are asked for as they are, while 24 is
  // widened to 32. Any other depth leaves the host's value alone.
  switch (desc.depth) {
    case 1: case 2: case 4: case 8: case 16: case 34: case 36: case 40: c.wantedPixelSize = desc.depth; break;
    case 24: case 32: c.wantedPixelSize = 32; break;
    default: break;
  }
  storage->depth = desc.depth;

  // A grey-ramp destination for an image with its own table lets the host
  // remap colours.
  const PixelMap& destination = request->destination;
  const int16_t destinationDepth = host::PixelFormatDepth(formatOf(destination));
  if ((destinationDepth == 8 || destinationDepth == 4 || destinationDepth == 2) && destination.colorTable) {
    const int32_t seed = reinterpret_cast<const ColorTableHeader*>(*destination.colorTable)->seed;
    const int16_t greySeed = kGreySeeds[destinationDepth == 2 ? 0 : destinationDepth == 4 ? 1 : 2];
    // The ramp is recognised by the seed of its table, 40 for 8 bits. An image with no table, or
    // with that same ramp, needs no remapping.
    if (seed == greySeed && desc.colorTableId != kNoColorTableId && desc.colorTableId != greySeed) c.flags |= kCodecCanRemapColor;
  }
  // By default the whole image is one band; a tile height or strip height replaces this below.
  c.bandMinimum = c.bandIncrement = desc.height;

  const Layout layout = layoutOf(request->descriptor);
  storage->colorSpace = layout.colorSpace;
  if (layout.colorSpace != kRGBSpace) {
    OSErr err = kNoError;
    const OSType destinationFormat = formatOf(destination);
    if (layout.colorSpace == kCMYKPixelFormat) {
      err = offerPixelTypes(&storage->wantedTypes, {kCMYKPixelFormat});
      c.flags = 0;
    } else if (destinationFormat == layout.colorSpace) {
      // The list starts with the destination's own format when that is the image's colour space,
      // and with the plain depth otherwise. Clearing the flags also drops the remapping offered
      // above.
      err = offerPixelTypes(&storage->wantedTypes, {layout.colorSpace, static_cast<uint32_t>(c.wantedPixelSize)});
      c.flags = 0;
    } else {
      err = offerPixelTypes(&storage->wantedTypes, {static_cast<uint32_t>(c.wantedPixelSize), layout.colorSpace});
    }
    if (err) return err;
    // Must follow the offers above, which still read the wanted depth. From here on the list takes
    // its place.
    c.wantedPixelSize = 0;
    request->wantedDestinationPixelTypes = storage->wantedTypes;
  }
  storage->planar = layout.planar;
  // Planar samples reach the destination one byte lane at a time, so its pixels are incomplete
  // until the last plane is in.
  if (layout.planar) c.flags |= kCodecWantsOffscreenDestination;
  storage->tileWidth = layout.tileWidth;
  storage->tileHeight = layout.tileHeight;
  if (layout.tileWidth || layout.tileHeight) {
    // A unit of 0 leaves n alone and avoids a division by zero. A width of 100 with tiles of 64
    // rounds up to 128, so extendWidth becomes 28: room for the part of the edge tiles beyond the
    // image.
    const auto roundUp = [](uint32_t n, uint32_t unit) { return unit ? (n + unit - 1) / unit * unit : n; };
    const uint32_t w = static_cast<uint32_t>(desc.width), h = static_cast<uint32_t>(desc.height);
    c.extendWidth = std::max<int16_t>(c.extendWidth, static_cast<int16_t>(roundUp(w, layout.tileWidth) - w));
    c.extendHeight = std::max<int16_t>(c.extendHeight, static_cast<int16_t>(roundUp(h, layout.tileHeight) - h));
    if (layout.tileHeight) c.bandMinimum = c.bandIncrement = static_cast<int16_t>(layout.tileHeight);
  }
  storage->rowsPerStrip = layout.rowsPerStrip;
  // Comes after the tile height and wins when both are present. The cap matters because TIFF's
  // default of 2^32 - 1 rows per strip does not fit the 16-bit field; it becomes 32767.
  if (layout.rowsPerStrip) c.bandMinimum = c.bandIncrement = static_cast<int16_t>(std::min<uint32_t>(layout.rowsPerStrip, INT16_MAX));
  storage->imageIndex = layout.imageIndex;
  return 0;
}

// Rows of the band go to the destination's rows, the band's first line at
// the band's first destination pixel.
class BandPixels final : public PixelSink {
 public:
  BandPixels(uint8_t* first, int64_t rowBytes, uint32_t firstLine, uint32_t bitsPerPixel, DecompressRequest& request)
      : first_(first), rowBytes_(rowBytes), firstLine_(firstLine), bitsPerPixel_(bitsPerPixel), request_(request) {}
  // With firstLine 64, rows of 400 bytes and 32 bits, y = 66 and x = 16 lie 2 * 400 + 64 = 864
  // bytes in. Below 8 bits per pixel, x must fall on a byte boundary. Rows before the band give
  // null, but the band's end is not checked, so the caller must stay within it.
  uint8_t* row(uint32_t y, uint32_t x) override {
    if (y < firstLine_) return nullptr;
    return first_ + int64_t{y - firstLine_} * rowBytes_ + int64_t{x} * bitsPerPixel_ / 8;
  }
  // Keeps the smallest row reported, so the order of the calls does not matter.
  void dataEnded(uint32_t y) override { endedAt_ = std::min(endedAt_, y); }
  // The first row the data did not reach, UINT32_MAX when all were.
  uint32_t endedAt() const { return endedAt_; }
  Status unitDone(uint32_t done, uint32_t total) override {
    const auto& progress = request_.progress;
    if (!progress.procedure || progress.procedure == kDefaultProgressProc) return Status::success();
    // The total is raised to at least 1 so that the ratio never divides by zero.
    const Fixed fraction = host::MakeFixedRatio(static_cast<int32_t>(done), static_cast<int32_t>(std::max<uint32_t>(total, 1)));
    // Any error from the procedure stops the decoding. The separate fault lets bandDecompress()
    // pass this on without reporting it as a failure.
    if (progress.procedure(kProgressUpdate, fraction, progress.refCon) != kNoError) return Status::fail(Fault::stopped, "stopped");
    return Status::success();
  }

 private:
  uint8_t* first_;
  int64_t rowBytes_;
  uint32_t firstLine_;
  uint32_t bitsPerPixel_;
  DecompressRequest& request_;
  uint32_t endedAt_ = UINT32_MAX;
};

// Plans the image on its first band, then decodes only the requested lines into the destination.
ComponentResult bandDecompress(Storage* storage, DecompressRequest* request) {
  if (!request || !request->descriptor) return kParamError;
  return runDecompressBand(*request, [&](bool) -> ComponentResult {
    const auto& desc = *reinterpret_cast<const ImageDescriptor*>(*request->descriptor);
    // Without a size in the descriptor the data is as large as the host
    // says it can make available.
    const uint64_t size = desc.dataSize > 0 ? static_cast<uint64_t>(desc.dataSize) : static_cast<uint64_t>(std::max(request->bufferSize, 0));
    BandSource source(*request, size);
    DecodeExpectations expect;
    expect.width = static_cast<uint32_t>(desc.width);
    expect.height = static_cast<uint32_t>(desc.height);
    expect.rowsPerStrip = storage->rowsPerStrip;
    expect.tileWidth = storage->tileWidth;
    expect.tileHeight = storage->tileHeight;
    expect.imageIndex = storage->imageIndex;
    expect.destinationFormat = formatOf(request->destination);
    // The plan is reused only while expectations, destination format and data size all match those
    // it was made for.
    if (!storage->kept || !(storage->kept->expect == expect) || storage->kept->size != size) {
      storage->forgetPlan();
      auto kept = std::unique_ptr<KeptPlan>(new (std::nothrow) KeptPlan{expect, size, {}});
      if (!kept) return kMemoryFullError;
      // The new plan stays with the local owner until planning succeeds. On failure it is freed
      // and kept remains null, so the next band plans afresh. Host errors are returned without a
      // report of their own.
      if (Status status = planDecode(source, expect, kept->plan); !status) {
        if (status.fault != Fault::hostError) reportFailure(storage->words.self, std::string(status.detail));
        return toResult(status);
      }
      storage->kept = kept.release();
    }
    const DecodePlan& plan = storage->kept->plan;
    const uint32_t bits = plan.destinationBitsPerPixel();
    uint8_t* first = bandDestination(*request, static_cast<int32_t>(bits));
    BandPixels pixels(first, host::GetPixelMapRowBytes(&request->destination), static_cast<uint32_t>(request->firstLine), bits,
                      *request);
    CcittFaxDecoder fax;
    BandRequest band;
    // Negative lines are raised to 0, because the cast would turn them into huge unsigned numbers.
    band.startLine = static_cast<uint32_t>(std::max(request->firstLine, 0));
    band.stopLine = static_cast<uint32_t>(std::max(request->lastLine, 0));
    const Status status = decodeBand(source, plan, band, pixels, &fax);
    if (!status && status.fault != Fault::hostError && status.fault != Fault::stopped)
      reportFailure(storage->words.self, std::string(status.detail));
    // Data that ends early still counts as success and only draws a warning. endedAt() is
    // UINT32_MAX when nothing was missing, so the test then fails.
    if (status && pixels.endedAt() < plan.height)
      reportWarning(storage->words.self, "data end before row " + std::to_string(pixels.endedAt()) + " of " +
                                             std::to_string(plan.height) + "; the rest is left blank");
    return toResult(status);
  });
}

// Never works out a size: a call with data gets the unimplemented result, and one without data a
// parameter error.
ComponentResult compressedImageSize(Storage*, Handle, const uint8_t* data, int32_t, const DataLoadingRecord*, int32_t*) {
  return data ? kCodecUnimplementedError : kParamError;
}

// Equal layouts: the host finishes the comparison itself.
ComponentResult descriptorsEquivalent(Storage* storage, Handle descriptor, bool* equivalent) {
  if (!descriptor || !equivalent) return kParamError;
  // Rebuilt from what the last preDecompress() stored, so that both sides go through the same
  // comparison.
  Layout remembered;
  remembered.depth = storage->depth;
  remembered.colorSpace = storage->colorSpace;
  remembered.planar = storage->planar;
  remembered.tileWidth = storage->tileWidth;
  remembered.tileHeight = storage->tileHeight;
  remembered.rowsPerStrip = storage->rowsPerStrip;
  remembered.imageIndex = storage->imageIndex;
  *equivalent = layoutOf(descriptor) == remembered;
  // Different layouts return 0, which makes the false set above the final answer.
  return *equivalent ? kBadSelectorError : 0;
}

// Joins the rows that codecRows() supplies for this Storage type with the codec's own routines for
// the selectors listed here.
constexpr SelectorTable kTable{
    layouts::kTIFFCodec,
    DispatchVariant::plain,
    DelegateWord::none,
    codecRows<kTable, ids::kTiffDecompressor.reports, Storage>(),
    {
        {kGetCodecInfo, routine<&codecInfoRoutine<kCodecInfoId>>()},
        {kPreDecompress, routine<&preDecompress>()},
        {kBandDecompress, routine<&bandDecompress>()},
        {kBusy, routine<&notBusy>()},
        {kGetCompressedImageSize, routine<&compressedImageSize>()},
        {kDescriptorsEquivalent, routine<&descriptorsEquivalent>()},
    }};

}  // namespace
}  // namespace velumar::tiff

// The exported entry point has C linkage so that its name stays unmangled; it passes each call to
// the shared dispatcher with this codec's table.
extern "C" VELUMAR_EXPORT velumar::ComponentResult TIFF_CDComponentDispatch(velumar::ComponentParamBlock* params, void* storage) {
  return velumar::dispatch(velumar::tiff::kTable, params, storage);
}
