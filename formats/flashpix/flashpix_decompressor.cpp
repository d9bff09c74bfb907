// The FlashPix decompressor ('imdc' 'fpix'): a sub-decompressor of the
// host's base decompressor. Its data is the whole FlashPix file; at
// preflight it picks the stored resolution for the destination size and
// asks for a buffer of the tile-aligned region that covers the source, and
// each band draws the tiles of that region (raw, single colour, or JPEG
// through the host's JPEG decompressor), sharpens when the image filters,
// and converts PhotoYCC, twist and contrast.
//
// The compound file is opened once per frame over the band's data, and the
// byte source re-pointed when a later band of the same frame brings a new
// buffer.
#include <cmath>
#include <cstring>
#include <new>

#include "formats/flashpix/flashpix.h"
#include "framework/codec.h"
#include "framework/dispatch.h"
#include "framework/host.h"
#include "framework/lifecycle.h"
#include "framework/owners.h"
#include "resources/ids.h"
#include "velumar/bytes.h"
#include "velumar/effects.h"

namespace velumar::flashpix {
namespace {

using namespace codec_selectors;

constexpr int16_t kCodecInfoId = ids::kFlashPixCodecInfo;
constexpr int32_t kBandRecordSize = 120;
constexpr int32_t kCapabilityFlags = 0x08800040;
constexpr int32_t kTileConditionFlags = 0x1801;

// Returns a new handle that the caller owns, or null when the allocation fails. The vendor,
// quality, 72 dpi and colour table fields are the same for the JPEG tiles and for the raw band
// handed to the sharpen effect; only size, depth and type differ.
Handle newTileDescriptor(int16_t width, int16_t height, int16_t depth, OSType type) {
  Handle h = host::AllocClearedHandle(kImageDescriptorSize);
  if (!h) return nullptr;
  auto& d = *reinterpret_cast<ImageDescriptor*>(*h);
  d.size = kImageDescriptorSize;
  d.codecType = type;
  d.vendor = fourcc("tsly");
  d.temporalQuality = kNormalQuality;
  d.spatialQuality = kNormalQuality;
  d.width = width;
  d.height = height;
  d.horizontalResolution = d.verticalResolution = k72dpi;
  d.frameCount = 1;
  d.depth = depth;
  d.colorTableId = kNoColorTableId;
  return h;
}

// Removes the first extension of this type before adding the new one, so repeated calls do not
// pile up copies. The removal's result is ignored because on the first call there is nothing to
// remove. The temporary handle is released whether or not the add succeeds.
OSErr replaceCode(Handle descriptor, OSType type, uint32_t code) {
  host::RemoveDescriptorExtension(descriptor, type, 1);
  uint8_t bytes[4];
  storeU32be(bytes, code);
  Handle extension = nullptr;
  if (OSErr err = host::NewHandleFromBytes(bytes, 4, &extension)) return err;
  const OSErr err = host::AddDescriptorExtension(descriptor, extension, type);
  host::ReleaseHandle(extension);
  return err;
}

// JPEG tiles through the host's JPEG decompressor: one instance and one
// 64 x 64 descriptor per image; the descriptor's 'inpx' and 'dspx' say what
// the tile holds and which pixels to write.
class HostJpegTiles final : public JpegTileCodec {
 public:
  ~HostJpegTiles() override {
    if (instance_) host::CloseComponentInstance(instance_);
  }

  // Must succeed before decode() is called. request_ keeps a pointer to the member matrix_, so the
  // object has to stay at one address after this; the owner therefore holds it through a
  // unique_ptr.
  Result create() {
    descriptor_.reset(newTileDescriptor(kTileSize, kTileSize, 32, fourcc("jpeg")));
    if (!descriptor_) return kOutOfMemory;
    if (OSErr err = host::OpenDefaultInto(fourcc("imdc"), fourcc("jpeg"), &instance_)) return err;
    if (!instance_) return kCannotOpen;
    request_ = DecompressRequest{};
    request_.accuracy = kNormalAccuracy;
    host::MakeIdentityMatrix(&matrix_);
    request_.matrix = &matrix_;
    return 0;
  }

  // Only clears the flag; the next decode() sends kPreDecompress again before it draws its tile.
  void restartSequence() override { prepared_ = false; }

  Result decode(std::span<const uint8_t> stream, uint32_t inputCode, uint32_t workingFormat, uint8_t* destination,
                int32_t rowBytes, const TilePart& part) override {
    // Working formats are 8, 32 or 'AYCC', so the initial lastWorking_ of 0 makes the first tile
    // write both extensions. The new codes are remembered only after both replacements succeed, so
    // a failure is retried on the next tile. Changed codes also force another kPreDecompress,
    // since the descriptor the codec was prepared with has changed.
    if (inputCode != lastInput_ || workingFormat != lastWorking_) {
      VELUMAR_FPX_TRY(replaceCode(descriptor_.get(), fourcc("inpx"), inputCode));
      VELUMAR_FPX_TRY(replaceCode(descriptor_.get(), fourcc("dspx"), workingFormat));
      lastInput_ = inputCode;
      lastWorking_ = workingFormat;
      prepared_ = false;
    }
    // 'AYCC' takes the 32-bit path here and in the pixel map; the codec learns of the PhotoYCC
    // layout only from the 'dspx' extension.
    const int16_t pixelSize = workingFormat == kWorking8Bit ? 8 : 32;
    PixelMap& map = request_.destination;
    map = PixelMap{};
    map.baseAddress = destination;
    map.rowBytes = rowBytes;
    map.rowFlags = kPixelMapRowFlag;
    // The map claims a full tile even when only a part is written. The part travels in sourceRect,
    // and destination already points at its first pixel: for tile rows 16 to 64, sourceRect.top is
    // 16 and tile row 16 lands at the base address.
    map.bounds = {0, 0, kTileSize, kTileSize};
    map.pixelType = kDirectPixelType;
    map.pixelSize = pixelSize;
    map.pixelFormat = workingFormat == kWorking8Bit ? OSType{40} : OSType{32};
    request_.descriptor = descriptor_.get();
    request_.capabilities = &capabilities_;
    request_.destinationRect = {0, 0, kTileSize, kTileSize};
    request_.sourceRect = {static_cast<int16_t>(part.top), static_cast<int16_t>(part.left), static_cast<int16_t>(part.bottom),
                           static_cast<int16_t>(part.right)};
    // Preparation happens once for a run of tiles with the same tables and codes. The flag is set
    // only on success, so a failed preparation is tried again with the next tile.
    if (!prepared_) {
      if (ComponentResult err = host::callComponent(instance_, kPreDecompress, &request_)) return err;
      prepared_ = true;
    }
    // The request's field is a non-const pointer, hence the cast. The stream must stay alive until
    // the kBandDecompress call below returns.
    request_.data = const_cast<uint8_t*>(stream.data());
    request_.bufferSize = static_cast<int32_t>(stream.size());
    // The number grows by one per tile and is not reset by restartSequence(), so two tiles never
    // share a frame number within this instance's run.
    request_.frameNumber = ++frame_;
    request_.conditionFlags = kTileConditionFlags;
    request_.firstLine = 0;
    request_.lastLine = kTileSize;
    const ComponentResult r = host::callComponent(instance_, kBandDecompress, &request_);
    // Bad tile data becomes the FlashPix code kMalformed; other host errors pass through
    // unchanged.
    return r == 0 ? 0 : (r == kCodecDataError ? kMalformed : r);
  }

 private:
  OwnedHandle descriptor_;
  ComponentInstance instance_ = 0;
  DecompressRequest request_;
  CapabilityRecord capabilities_{};
  Matrix matrix_{};
  bool prepared_ = false;
  uint32_t lastInput_ = 0, lastWorking_ = 0;
  int32_t frame_ = 0;
};

// The host's sharpen effect over the band, in place.
class HostSharpener final : public Sharpener {
 public:
  // Describes the effect in an atom container ('what', 'src ', 'acut' for the filtering, 'MTF '
  // for the strength), describes the band's pixels with a raw descriptor, then runs the effect on
  // the band's own memory. The effect component is opened and closed for each call, so nothing is
  // kept between bands.
  Result sharpen(const BandTarget& band, double filtering, double mtf) override {
    Handle description = nullptr;
    if (OSErr err = host::CreateAtomContainer(&description)) return err;
    // Releases the container on every return below, including the early ones when an atom cannot
    // be inserted.
    struct Container {
      Handle h;
      ~Container() { host::ReleaseAtomContainer(h); }
    } owned{description};
    auto put = [&](OSType type, const void* data, int32_t size) {
      return host::InsertChildAtom(description, 0, type, 1, int16_t{0}, size, data, nullptr);
    };
    uint8_t what[4], source[4], acut[8], mtfBytes[8];
    storeU32be(what, kSharpenEffect);
    storeU32be(source, fourcc("srcA"));
    // The doubles are stored as big-endian bit patterns. memcpy takes the bits without a numeric
    // conversion: 1.0 is 0x3FF0000000000000, and on a little-endian host the swap puts the bytes
    // 3F F0 first.
    uint64_t a = 0, m = 0;
    std::memcpy(&a, &filtering, 8);
    std::memcpy(&m, &mtf, 8);
    a = host::SwapBytes64(a);
    m = host::SwapBytes64(m);
    std::memcpy(acut, &a, 8);
    std::memcpy(mtfBytes, &m, 8);
    if (OSErr err = put(fourcc("what"), what, 4)) return err;
    if (OSErr err = put(fourcc("src "), source, 4)) return err;
    if (OSErr err = put(fourcc("acut"), acut, 8)) return err;
    if (OSErr err = put(fourcc("MTF "), mtfBytes, 8)) return err;
    // The casts to 16 bits hold because drawBandResult clips the band to the region, and preflight
    // refuses regions above 32767 in either direction. An 8-bit band is declared with depth 40,
    // the same value preflight asks for.
    OwnedHandle descriptor(newTileDescriptor(static_cast<int16_t>(band.right - band.left), static_cast<int16_t>(band.bottom - band.top),
                                             band.pixelBits == 8 ? int16_t{40} : int16_t{32}, fourcc("raw ")));
    if (!descriptor) return kOutOfMemory;
    ComponentInstance effect = 0;
    if (OSErr err = host::OpenDefaultInto(kImageEffectType, kSharpenEffect, &effect)) return err;
    if (!effect) return kCannotOpen;
    // The result is kept until the instance is closed, so a failing effect does not leak it.
    const ComponentResult r =
        host::callComponent(effect, effect_selectors::kRunEffect, description, descriptor.get(), band.base, band.rowBytes);
    host::CloseComponentInstance(effect);
    return r;
  }
};

// What a frame's drawing keeps between calls.
struct State {
  std::unique_ptr<View> view;
  // Set and cleared together with view: once the view is gone this pointer dangles, so
  // releaseView() must null it.
  MemoryByteSource* source = nullptr;  // owned by the view's compound file
  std::unique_ptr<HostJpegTiles> jpeg;
  // True only while info describes an open view; openFrame sets it last and descriptorsEquivalent
  // relies on it.
  bool informationValid = false;
  // Guards the choice of resolution and region below: set by a successful preflight, cleared by
  // endBand.
  bool preflightDone = false;
  // The frame number the view was opened for. It is recorded before opening, so after a failure
  // the missing view, not this number, causes the next attempt.
  int32_t frame = -1;
  FlashPixInfo info;       // of the open view
  FlashPixInfo drawing;    // from the descriptor, for the drawing in preparation
  int32_t resolution = 0;
  int32_t scaledWidth = 0, scaledHeight = 0;
  Region region;
  // 10.0 stands when the image has no filtering; otherwise preflight replaces it with mtfValue().
  double mtf = 10.0;

  // Leaves the resolution, region and mtf alone on purpose: beginBand calls this after preflight
  // has chosen them, and drawBand still needs them.
  void releaseView() {
    jpeg.reset();
    view.reset();
    source = nullptr;
    informationValid = false;
  }
};

// Within this namespace the name hides the compound file's Storage used by flashpix.h. This one is
// the component instance's storage, with the base decompressor's words in front.
struct Storage {
  DelegatingDecompressorWords words;
  State* state;

  // A failed allocation leaves state null rather than failing here, so the routines below test it
  // before use.
  void initialize() {
    state = new (std::nothrow) State;
  }
  void release() {
    delete state;
    state = nullptr;
  }
};

// The private band record the base decompressor allocates.
struct BandRecord {
  uint8_t* base;
  int32_t rowBytes;
  int32_t pixelBits;
  int32_t top, left, bottom, right;  // the band in region pixels
};
// The base decompressor allocates kBandRecordSize bytes, as asked for in initializeSubCodec, so a
// BandRecord grown beyond that would write past its block.
static_assert(sizeof(BandRecord) <= kBandRecordSize);

// Returns null for a missing, empty or too short handle. The pointer goes into the handle's block,
// so it must not be used after that block is resized or moved.
const ImageDescriptor* descriptorOf(const DecompressRequest& request) {
  if (!request.descriptor || !*request.descriptor || host::HandleByteCount(request.descriptor) < kImageDescriptorSize) return nullptr;
  return reinterpret_cast<const ImageDescriptor*>(*request.descriptor);
}

// Copies the first extension of the type into out and releases the host's handle, so the bytes
// outlive it. A negative byte count is treated as empty.
Result extensionBytes(Handle descriptor, OSType type, std::vector<uint8_t>* out) {
  Handle extension = nullptr;
  if (OSErr err = host::GetDescriptorExtension(descriptor, &extension, type, 1)) return err;
  if (!extension) return kCannotOpen;
  const OwnedHandle owned(extension);
  const int64_t n = host::HandleByteCount(extension);
  out->assign(*extension, *extension + std::max<int64_t>(n, 0));
  return 0;
}

ComponentResult compressedSize(Storage*, Handle, const uint8_t*, int32_t, const DataLoadingRecord*, int32_t* size) {
  if (!size) return kParamError;
  *size = 0;
  return 0;
}

// Compares against the view now open. With no open view, or a descriptor whose 'fpxt' is absent or
// cannot be decoded, it answers false with success rather than an error.
ComponentResult descriptorsEquivalent(Storage* storage, Handle descriptor, bool* equivalent) {
  if (!equivalent) return kParamError;
  *equivalent = false;
  const State* st = storage->state;
  if (!st || !st->informationValid || !descriptor) return 0;
  std::vector<uint8_t> bytes;
  if (extensionBytes(descriptor, fourcc("fpxt"), &bytes) != 0) return 0;
  const auto other = FlashPixInfo::decode(bytes);
  if (!other) return 0;
  const FlashPixInfo& a = st->info;
  *equivalent = a.height == other->height && a.width == other->width && a.resolutions == other->resolutions &&
                a.displayWidth == other->displayWidth && a.bitsPerPixel == other->bitsPerPixel;
  return 0;
}

// The first call picks the resolution and region; further calls before endBand reuse that choice
// and only fill in the capabilities and buffer request again.
Result preflightResult(Storage* storage, DecompressRequest* request) {
  if (!request || !request->capabilities) return kBadParameter;
  State* st = storage->state;
  if (!st) return kOutOfMemory;
  const ImageDescriptor* d = descriptorOf(*request);
  if (!d) return kBadParameter;
  if (!st->preflightDone) {
    std::vector<uint8_t> indexBytes, infoBytes;
    VELUMAR_FPX_TRY(extensionBytes(request->descriptor, fourcc("indx"), &indexBytes));
    VELUMAR_FPX_TRY(extensionBytes(request->descriptor, fourcc("fpxt"), &infoBytes));
    const auto info = FlashPixInfo::decode(infoBytes);
    if (indexBytes.size() < 4 || !info) return kMalformed;
    const auto index = static_cast<int32_t>(loadU32be(indexBytes.data()));
    std::optional<MatrixScale> scale;
    if (request->matrix) {
      const Matrix& m = *request->matrix;
      scale = MatrixScale{host::FixedToReal(m.m[0][0]), host::FixedToReal(m.m[0][1]), host::FixedToReal(m.m[1][0]),
                          host::FixedToReal(m.m[1][1])};
    }
    ResolutionChoice choice;
    VELUMAR_FPX_TRY(chooseResolution(index, request->accuracy, *info, d->width, d->height, scale, &choice));
    // The highest index is the full-size image and each step down halves it. With 5 resolutions
    // and index 2 the shift is 2, so 1600 x 1200 becomes 400 x 300. The floor of 1 keeps a thin
    // image from vanishing: 3 >> 2 is 0.
    const int32_t shift = info->resolutions - 1 - choice.index;
    const int32_t rw = std::max(info->width >> shift, 1), rh = std::max(info->height >> shift, 1);
    const Rect& src = request->sourceRect;
    Region region;
    VELUMAR_FPX_TRY(alignRegion(src.top, src.left, src.bottom, src.right, d->width, d->height, rw, rh, &region));
    // The displayable area and the band height are 16-bit fields, so a larger region could not be
    // reported.
    if (region.bottom - region.top > 32767 || region.right - region.left > 32767) return kBadParameter;
    st->drawing = *info;
    st->resolution = choice.index;
    st->scaledWidth = choice.scaledWidth;
    st->scaledHeight = choice.scaledHeight;
    st->region = region;
    st->mtf = info->filtering != 0 ? mtfValue(info->height, rw, rh, choice.scaledWidth, choice.scaledHeight) : 10.0;
    // Set after the last step that can fail, so a failed preflight starts over at the next call.
    st->preflightDone = true;
  }
  CapabilityRecord& c = *request->capabilities;
  c.flags = kCapabilityFlags;
  c.wantedPixelSize = (d->depth == 8 || d->depth == 40) ? int16_t{40} : int16_t{32};
  c.extendWidth = c.extendHeight = 0;
  const Region& g = st->region;
  // The buffer is the tile-aligned region, usually larger than the source. A region from 128 to
  // 320 asks for 192 rows, which is three tiles; displayableArea then marks where the source lies
  // inside it.
  request->requestedBufferWidth = g.right - g.left;
  request->requestedBufferHeight = g.bottom - g.top;
  request->displayableArea = {static_cast<int16_t>(g.srcTop), static_cast<int16_t>(g.srcLeft), static_cast<int16_t>(g.srcBottom),
                              static_cast<int16_t>(g.srcRight)};
  // Minimum and increment equal the region's height, which asks for the region in one band.
  c.bandMinimum = c.bandIncrement = static_cast<int16_t>(g.bottom - g.top);
  return 0;
}

ComponentResult preflight(Storage* storage, DecompressRequest* request) {
  return decompressorResult(preflightResult(storage, request));
}

// Bands share the view, the JPEG instance and the rest of State without any locking, so
// asynchronous running must stay off.
ComponentResult initializeSubCodec(Storage*, SubCodecCapabilities* capabilities) {
  if (!capabilities) return kParamError;
  capabilities->bandRecordSize = kBandRecordSize;
  capabilities->canRunAsynchronously = false;
  return 0;
}

// Builds everything in locals and moves it into State only when all steps have succeeded. The
// exception is st.info, written early, which is why informationValid is set at the end.
Result openFrame(State& st, const DecompressRequest& request, const ImageDescriptor& d) {
  // Negative sizes are raised to 0 before the cast, because -1 would otherwise turn into an
  // enormous unsigned length.
  auto source = std::unique_ptr<MemoryByteSource>(new (std::nothrow) MemoryByteSource(
      request.data, static_cast<uint64_t>(std::max(request.bufferSize, 0)), request.dataLoading,
      static_cast<uint64_t>(std::max(d.dataSize, 0))));
  if (!source) return kOutOfMemory;
  // Taken before ownership moves into the compound file; the object itself stays where it is, so
  // the pointer remains usable for repoint().
  MemoryByteSource* raw = source.get();
  std::unique_ptr<CompoundFile> file;
  VELUMAR_FPX_TRY(CompoundFile::open(std::move(source), &file));
  std::unique_ptr<View> view;
  VELUMAR_FPX_TRY(View::open(std::move(file), &view));
  VELUMAR_FPX_TRY(view->fillInfo(&st.info));
  std::unique_ptr<HostJpegTiles> jpeg(new (std::nothrow) HostJpegTiles);
  if (!jpeg) return kOutOfMemory;
  VELUMAR_FPX_TRY(jpeg->create());
  st.view = std::move(view);
  st.source = raw;
  st.jpeg = std::move(jpeg);
  st.informationValid = true;
  return 0;
}

Result beginBandResult(Storage* storage, DecompressRequest* request, SubCodecBandRecord* band) {
  if (!request || !band || !band->privateRecord) return kBadParameter;
  State* st = storage->state;
  if (!st) return kOutOfMemory;
  const ImageDescriptor* d = descriptorOf(*request);
  if (!d) return kBadParameter;
  // A new frame number drops the old view, since it reads from the previous frame's data. Within
  // the same frame, a request flagged as first band keeps the parsed view and only points its
  // source at the new buffer.
  if (request->frameNumber != st->frame) {
    st->releaseView();
    st->frame = request->frameNumber;
  } else if ((request->conditionFlags & kConditionFirstBand) && st->source) {
    st->source->repoint(request->data, static_cast<uint64_t>(std::max(request->bufferSize, 0)), request->dataLoading);
  }
  if (!st->view) {
    if (Result r = openFrame(*st, *request, *d)) return st->releaseView(), r;
  }
  const PixelMap& map = request->destination;
  const Rect& r = request->destinationRect;
  if (!map.baseAddress || (map.pixelSize != 8 && map.pixelSize != 32)) return kBadParameter;
  const int32_t rowBytes = host::GetPixelMapRowBytes(&map);
  // A rectangle outside the pixel map would make the base address and the tile writes fall outside
  // the buffer.
  if (r.top < map.bounds.top || r.left < map.bounds.left || r.bottom > map.bounds.bottom || r.right > map.bounds.right)
    return kBadParameter;
  auto& record = *static_cast<BandRecord*>(band->privateRecord);
  // With 32-bit pixels, rowBytes 1792, and a rectangle 64 rows down and 10 pixels in, the offset
  // is 64 * 1792 + 10 * 4 = 114728. Widening before the multiplication keeps large buffers from
  // overflowing 32 bits.
  record.base = map.baseAddress + static_cast<std::ptrdiff_t>(r.top - map.bounds.top) * rowBytes +
                static_cast<std::ptrdiff_t>(r.left - map.bounds.left) * (map.pixelSize / 8);
  record.rowBytes = rowBytes;
  record.pixelBits = map.pixelSize;
  // The band's rectangle in the requested buffer, which is the region.
  record.top = r.top - map.bounds.top;
  record.left = r.left - map.bounds.left;
  record.bottom = record.top + (r.bottom - r.top);
  record.right = record.left + (r.right - r.left);
  band->baseAddress = record.base;
  return 0;
}

ComponentResult beginBand(Storage* storage, DecompressRequest* request, SubCodecBandRecord* band, int32_t) {
  return decompressorResult(beginBandResult(storage, request, band));
}

// Needs the region and resolution from preflight and the view from beginBand; without an open view
// it fails.
Result drawBandResult(Storage* storage, SubCodecBandRecord* band) {
  if (!band || !band->privateRecord) return kBadParameter;
  State* st = storage->state;
  if (!st || !st->view || !st->jpeg) return kBadParameter;
  const auto& record = *static_cast<const BandRecord*>(band->privateRecord);
  const Region& g = st->region;
  BandTarget target;
  target.base = record.base;
  target.rowBytes = record.rowBytes;
  target.pixelBits = record.pixelBits;
  target.top = record.top;
  target.left = record.left;
  // The band may reach past the region, where there are no tiles, so its far edges are clipped.
  target.bottom = std::min(record.bottom, g.bottom - g.top);
  target.right = std::min(record.right, g.right - g.left);
  target.regionTop = g.top;
  target.regionLeft = g.left;
  // The region's edges are multiples of 64, so the divisions are exact and the end is exclusive:
  // 128 to 320 gives tile rows 2, 3 and 4, with endTileRow 5.
  target.firstTileRow = g.top / kTileSize;
  target.endTileRow = g.bottom / kTileSize;
  target.firstTileColumn = g.left / kTileSize;
  target.endTileColumn = g.right / kTileSize;
  // A band wholly below the region has nothing to draw.
  if ((g.top + record.top) / kTileSize >= target.endTileRow) return 0;
  HostSharpener sharpener;
  return st->view->render(st->resolution, st->mtf, target, *st->jpeg, &sharpener);
}

ComponentResult drawBand(Storage* storage, SubCodecBandRecord* band) { return decompressorResult(drawBandResult(storage, band)); }

// Lets the next preflight choose afresh. The view stays open, so another drawing of the same frame
// need not parse the file again.
ComponentResult endBand(Storage* storage, void*) {
  if (storage->state) storage->state->preflightDone = false;
  return 0;
}

// The sub-codec rows depend on their order of arrival: preflight, begin band, draw band, end band.
// The two queue calls need no work because drawing is synchronous.
constexpr SelectorTable kTable{
    layouts::kFlashPixDecompressor,
    DispatchVariant::delegating,
    DelegateWord::word1,
    genericRows<kTable, ids::kFlashPixDecompressor.reports, &openOnBaseDecompressor<Storage>, &closeOnBaseDecompressor<Storage>>(),
    {
        {kGetCodecInfo, routine<&codecInfoRoutine<kCodecInfoId>>()},
        {kGetCompressedImageSize, routine<&compressedSize>()},
        {kDescriptorsEquivalent, routine<&descriptorsEquivalent>()},
        {kSubPreflight, routine<&preflight>()},
        {kSubInitialize, routine<&initializeSubCodec>()},
        {kSubBeginBand, routine<&beginBand>()},
        {kSubDrawBand, routine<&drawBand>()},
        {kSubEndBand, routine<&endBand>()},
        {kSubQueueStarting, routine<&nothingToDoRoutine>()},
        {kSubQueueStopping, routine<&nothingToDoRoutine>()},
    }};

}  // namespace
}  // namespace velumar::flashpix

// C linkage keeps the exported name unmangled, so the entry point can be found by this exact name;
// renaming it breaks that lookup.
extern "C" VELUMAR_EXPORT velumar::ComponentResult FPX_CDComponentDispatch(velumar::ComponentParamBlock* params, void* storage) {
  return velumar::dispatch(velumar::flashpix::kTable, params, storage);
}
