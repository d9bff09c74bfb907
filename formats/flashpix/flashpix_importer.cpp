// The FlashPix graphics importer ('grip' 'FPix'): opens the compound file
// through the host's data access, offers the stored resolutions as images
// (image 1 lets the decompressor choose the resolution for each drawing),
// and describes the image for the FlashPix decompressor with the 'indx'
// and 'fpxt' extensions. The parsed view is kept between calls and released
// after every descriptor, so that the next selector reads the file afresh.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "formats/common/host_source.h"
#include "formats/flashpix/flashpix.h"
#include "framework/dispatch.h"
#include "framework/host.h"
#include "framework/importer.h"
#include "framework/lifecycle.h"
#include "resources/ids.h"
#include "velumar/bytes.h"
#include "velumar/data.h"
#include "velumar/userdata.h"

namespace velumar::flashpix {
namespace {

using namespace importer_selectors;

constexpr OSType kCodecType = ids::kFlashPixDecompressor.subtype;
constexpr int16_t kMimeList = ids::kFlashPixImporter.registration;
constexpr OSType kFileType = fourcc("FPix");
constexpr int16_t kTextRegion = 0x80;

// The compound file over the importer's data (read through the target).
Result openFile(const DelegatingStorageWords& words, std::unique_ptr<CompoundFile>* out) {
  auto data = std::unique_ptr<ImporterSource>(new (std::nothrow) ImporterSource(words));
  if (!data) return kOutOfMemory;
  if (data->error()) return data->error();
  if (data->size() == 0) return kNotFlashPix;
  std::unique_ptr<ByteSource> source(new (std::nothrow) FileByteSource(std::move(data)));
  if (!source) return kOutOfMemory;
  return CompoundFile::open(std::move(source), out);
}

// What the selectors share between calls. A view can be open while parsed is still false: metadata
// and colorProfile open it without filling info, and a later parse then reuses that view and only
// summarises it.
struct State {
  std::unique_ptr<View> view;
  FlashPixInfo info;
  float naturalWidth = 0, naturalHeight = 0;
  int32_t index = 1;
  // True only while view is open and info was filled from it; releaseView clears both together to
  // keep that so.
  bool parsed = false;

  void releaseView() {
    view.reset();
    parsed = false;
  }
};

struct Storage {
  DelegatingStorageWords words;
  State* state;

  // A failed allocation is not reported here but leaves state null, which is why parse, metadata
  // and colorProfile test it before use.
  void initialize() { state = new (std::nothrow) State; }
  void release() {
    delete state;
    state = nullptr;
  }
};

Result openView(Storage& s) {
  if (s.state->view) return 0;
  std::unique_ptr<CompoundFile> file;
  VELUMAR_FPX_TRY(openFile(s.words, &file));
  return View::open(std::move(file), &s.state->view);
}

// Opens and summarises the file when needed, then fetches the image index
// and the natural size. A failure releases the view.
Result parse(Storage& s) {
  if (!s.state) return kOutOfMemory;
  State& st = *s.state;
  if (!st.parsed) {
    Result r = openView(s);
    if (r == 0) r = st.view->fillInfo(&st.info);
    if (r != 0) return st.releaseView(), r;
    st.parsed = true;
  }
  int32_t index = 1;
  // The index is asked for on each call, even when the file is already parsed, because the host
  // may select another image in between. A failed call or an index below 1 counts as image 1, and
  // one past the last resolution becomes the last.
  if (host::callComponent(s.words.target, kGetImageIndex, &index) != 0 || index < 1) index = 1;
  const int32_t count = st.info.resolutions;
  if (count == 1) index = 1;
  if (index > count) index = count;
  st.index = index;
  if (index == 1) {
    // Image 1 takes its size from the display size, scaled by 72, so 2 becomes 144. When either
    // side is practically zero, both fall back to the full resolution's pixels.
    if (std::fabs(st.info.displayWidth) < 0.00001f || std::fabs(st.info.displayHeight) < 0.00001f) {
      st.naturalWidth = static_cast<float>(st.info.width);
      st.naturalHeight = static_cast<float>(st.info.height);
    } else {
      st.naturalWidth = st.info.displayWidth * 72;
      st.naturalHeight = st.info.displayHeight * 72;
    }
  } else {
    // Each step below the last index halves the size, rounding down: with 5 resolutions and a
    // width of 1000, index 5 gives 1000 and index 2 gives 1000 >> 3 = 125. Index 1 never gets
    // here.
    st.naturalWidth = static_cast<float>(st.info.width >> (count - index));
    st.naturalHeight = static_cast<float>(st.info.height >> (count - index));
  }
  return 0;
}

// Common exit for a failed read: releasing the view makes the next selector start afresh, and
// importerResult folds the internal codes into the importer's one answer. state may be null here,
// since parse fails in that case too.
ComponentResult fail(Storage& s, Result r) {
  if (s.state) s.state->releaseView();
  return importerResult(r);
}

OSErr addExtension(Handle descriptor, OSType type, const uint8_t* bytes, std::size_t size) {
  Handle extension = nullptr;
  if (OSErr err = host::NewHandleFromBytes(bytes, static_cast<int64_t>(size), &extension)) return err;
  const OSErr err = host::AddDescriptorExtension(descriptor, extension, type);
  host::ReleaseHandle(extension);
  return err;
}

// After parse, each step is skipped once result is nonzero, so that both outcomes reach the one
// releaseView near the end. *out stays null unless everything succeeded.
ComponentResult imageDescriptor(Storage* storage, Handle* out) {
  if (!out) return kParamError;
  *out = nullptr;
  Storage& s = *storage;
  if (Result r = parse(s)) return fail(s, r);
  State& st = *s.state;
  Result result = 0;
  DescriptorBuilder descriptor;
  // Display sizes are 32-bit floats in metres or centimetres: 2 inches
  // stored in metres comes back a hair below 144 points, so sizes within a
  // thousandth of a pixel of the next whole pixel count as that pixel.
  const float w = std::trunc(st.naturalWidth + 0.001f), h = std::trunc(st.naturalHeight + 0.001f);
  // Written as a negated test so that NaN, which fails each comparison, is refused too. The upper
  // limit is the largest int16_t, the type the size is stored in.
  if (!(w >= 1 && h >= 1 && w <= 32767 && h <= 32767)) {
    result = kMalformed;
  } else {
    int16_t depth = static_cast<int16_t>(st.info.bitsPerPixel);
    if (depth == 16) depth = 32;
    if (depth == 8) depth = 40;
    result = descriptor.create({kCodecType, static_cast<int16_t>(w), static_cast<int16_t>(h), depth});
  }
  if (result == 0) {
    descriptor.record()->spatialQuality = kNormalQuality;
    uint8_t index[4];
    storeU32be(index, static_cast<uint32_t>(st.index));
    result = addExtension(descriptor.get(), fourcc("indx"), index, 4);
  }
  if (result == 0) {
    const auto info = st.info.encode();
    result = addExtension(descriptor.get(), fourcc("fpxt"), info.data(), info.size());
  }
  if (result == 0) result = setDescriptorCodecName(descriptor.get(), kCodecType);
  st.releaseView();
  if (result != 0) return importerResult(result);
  *out = descriptor.release();
  return 0;
}

ComponentResult dataOffsetAndSize(Storage* storage, int64_t* offset, int64_t* size) {
  return importerDataLocation(storage->words, offset, size);
}

// Looks only at the part after the last dot, in any case of letters: "Photo.FPX" matches,
// "photo.fpx.txt" does not.
bool hasFlashPixExtension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "fpx";
}

// By the data's name or file type: a reference to a file named .fpx or
// typed 'FPix' is taken before its content is looked at.
ComponentResult namedAsFlashPix(const Storage& s, bool* named) {
  *named = false;
  Handle reference = nullptr;
  OSType type = 0;
  // Having no data reference is no error: named stays false and validate goes on to the content.
  if (host::callComponent(s.words.target, kGetDataReference, &reference, &type) != 0 || !reference) return 0;
  struct Owned {
    Handle h;
    ~Owned() { host::ReleaseHandle(h); }
  } owned{reference};
  if (type == kAliasDataReference) {
    FileSpec spec;
    if (host::FollowFileAlias(reference, &spec) == kNoError && hasFlashPixExtension(spec.path)) *named = true;
    return 0;
  }
  // A reference that no readable handler serves is the one failure passed up as an error; if the
  // handler merely will not open, named stays false.
  if (!host::FindDataHandler(reference, type, kDataHandlerCanRead)) return kNoDataHandlerError;
  ComponentInstance handler = 0;
  if (host::OpenDataHandler(reference, type, kDataHandlerCanRead, &handler) != kNoError || !handler) return 0;
  OSType fileType = 0;
  uint8_t name[256] = {};
  if (host::callComponent(handler, data_handler_selectors::kGetFileType, &fileType) == 0 && fileType == kFileType) *named = true;
  // The name is a Pascal string with its length in byte 0. That length is at most 255, so it stays
  // inside the 256-byte buffer.
  if (host::callComponent(handler, data_handler_selectors::kGetFileName, name) == 0 &&
      hasFlashPixExtension(std::string(reinterpret_cast<const char*>(name + 1), name[0])))
    *named = true;
  host::CloseComponentInstance(handler);
  return 0;
}

ComponentResult validate(Storage* storage, bool* valid) {
  if (!valid) return kParamError;
  *valid = false;
  uint8_t signature[8] = {};
  // Cheapest test first: without the compound-file signature the answer is no, whatever the name
  // says, and an unreadable start is also a plain no, not an error.
  if (readImporterBytes(storage->words, signature, 0, 8) != 0 || !hasCompoundSignature(signature)) return 0;
  bool named = false;
  if (ComponentResult err = namedAsFlashPix(*storage, &named)) return err;
  if (named) return *valid = true, 0;
  std::unique_ptr<CompoundFile> file;
  // Data without a telling name is opened and judged by the root's class identifier. The file is
  // local to this call, so validation leaves the view in State untouched.
  if (openFile(storage->words, &file) == 0) *valid = isFlashPixRoot(file->root().classId());
  return 0;
}

ComponentResult metadata(Storage* storage, UserData list) {
  if (!list) return kParamError;
  Storage& s = *storage;
  if (!s.state) return kMemoryFullError;
  // The view alone is enough here: the texts are fetched without info or the selected image, so
  // parse is bypassed. The view stays open for later selectors.
  if (Result r = openView(s)) return fail(s, r);
  std::vector<MetadataText> items;
  if (Result r = s.state->view->metadata(&items)) return fail(s, r);
  for (const auto& item : items) {
    Handle text = nullptr;
    // The text is the property's UTF-16 units, as they are in memory.
    if (OSErr err = host::NewHandleFromBytes(item.text.data(), static_cast<int64_t>(item.text.size() * 2), &text)) return err;
    const OSErr err = host::AppendUserDataText(list, text, item.type, int16_t{1}, kTextRegion);
    host::ReleaseHandle(text);
    if (err) return err;
  }
  return 0;
}

ComponentResult imageCount(Storage* storage, int32_t* count) {
  if (!count) return kParamError;
  if (Result r = parse(*storage)) return fail(*storage, r);
  *count = storage->state->info.resolutions;
  return 0;
}

ComponentResult defaultMatrix(Storage* storage, Matrix* matrix) {
  if (!matrix) return kParamError;
  if (Result r = parse(*storage)) return fail(*storage, r);
  const State& st = *storage->state;
  host::MakeIdentityMatrix(matrix);
  // Only image 1 is shown with the stored orientation; the individual resolutions keep the
  // identity.
  if (st.index != 1 || !st.info.hasOrientation) return 0;
  const auto& m = st.info.orientation;
  // The orientation is a row-major 4 x 4 matrix of which only the plane part is used: x' = a x + b
  // y + tx and y' = c x + d y + ty.
  const double a = m[0], b = m[1], c = m[4], d = m[5], tx = m[3], ty = m[7];
  const double det = a * d - b * c;
  // A singular matrix, or one holding NaN, has no usable inverse, so the identity set above
  // stands.
  if (!(std::fabs(det) > 0.000001)) return 0;
  const double H = st.naturalHeight;
  // The host gets the inverse, laid out for row vectors, hence -c in the first row and -b in the
  // second.
  matrix->m[0][0] = host::RealToFixed(d / det);
  matrix->m[0][1] = host::RealToFixed(-c / det);
  matrix->m[0][2] = 0;
  matrix->m[1][0] = host::RealToFixed(-b / det);
  matrix->m[1][1] = host::RealToFixed(a / det);
  matrix->m[1][2] = 0;
  // The inverted translation is in units of the image height and is scaled by H: with a = d = 1, b
  // = c = 0, tx = 0.5 and H = 200, m[2][0] is -100.
  matrix->m[2][0] = host::RealToFixed((b * ty - d * tx) / det * H);
  matrix->m[2][1] = host::RealToFixed((c * tx - a * ty) / det * H);
  matrix->m[2][2] = host::RealToFraction(1.0);
  return 0;
}

ComponentResult defaultGraphicsMode(Storage* storage, int32_t* mode, RGBColor* color) {
  if (Result r = parse(*storage)) return fail(*storage, r);
  // Without opacity neither output is written, so the caller's values stand.
  if (!storage->state->info.opacity) return 0;
  if (mode) *mode = 256;
  if (color) *color = {0xFFFF, 0xFFFF, 0xFFFF};
  return 0;
}

// The clamp comes before the cast because converting a double outside int16_t's range is
// undefined: 12.6 gives 13, 40000 gives 32767.
int16_t rounded(double v) { return static_cast<int16_t>(std::clamp(v + 0.5, -32768.0, 32767.0)); }

ComponentResult defaultSourceRect(Storage* storage, Rect* rect) {
  if (!rect) return kParamError;
  if (Result r = parse(*storage)) return fail(*storage, r);
  const State& st = *storage->state;
  const double H = st.naturalHeight;
  if (st.index == 1 && st.info.hasRegion) {
    // The region holds left, top, width and height in units of the image height, so H scales both
    // axes. With H = 200 and {0.25, 0.1, 0.5, 0.6} the rectangle is top 20, left 50, bottom 140,
    // right 150.
    const auto& g = st.info.region;
    *rect = {rounded(g[1] * H), rounded(g[0] * H), rounded((g[1] + g[3]) * H), rounded((g[0] + g[2]) * H)};
  } else {
    *rect = {0, 0, rounded(st.naturalHeight), rounded(st.naturalWidth)};
  }
  return 0;
}

ComponentResult colorProfile(Storage* storage, Handle* profile) {
  if (!profile) return kParamError;
  *profile = nullptr;
  Storage& s = *storage;
  if (!s.state) return kMemoryFullError;
  if (Result r = openView(s)) return fail(s, r);
  std::vector<uint8_t> bytes;
  // Failing here does not release the view, unlike a failure to open it, so later selectors can go
  // on using it.
  if (Result r = s.state->view->colorProfile(&bytes)) return importerResult(r);
  return host::NewHandleFromBytes(bytes.data(), static_cast<int64_t>(bytes.size()), profile);
}

// What the file stores, for people inspecting it: the colour model, the
// tiles of the full resolution by compression, the viewing parameters.
ComponentResult imageProperties(Storage* storage, Handle* text) {
  if (!text) return kParamError;
  *text = nullptr;
  Storage& s = *storage;
  if (Result r = parse(s)) return fail(s, r);
  const FlashPixInfo& info = s.state->info;
  Image* image = s.state->view->image();
  Resolution* full = nullptr;
  // Resolutions are numbered from 0 with the largest last, the same order parse assumes when it
  // shifts the size.
  if (Result r = image->useResolution(info.resolutions - 1, &full)) return fail(s, r);
  uint32_t kinds[4] = {};
  // Element 2 of a tile entry is its compression; values from 3 upward share the last slot, so 2
  // counts as JPEG and 7 as other.
  for (uint32_t i = 0; i < full->tileCount(); ++i) ++kinds[std::min<uint32_t>(full->tile(i)[2], 3)];
  std::string tiles;
  const char* names[4] = {"raw", "single-colour", "JPEG", "other"};
  for (int k = 0; k < 4; ++k)
    if (kinds[k]) tiles += (tiles.empty() ? "" : ", ") + std::to_string(kinds[k]) + " " + names[k];
  const uint32_t l = info.layout;
  const char* model = l == layout::kGrey ? "grey" : l == layout::kOpacity ? "opacity only" : l == layout::kGreyOpacity ? "grey with opacity"
                    : l == layout::kRGB ? "RGB" : l == layout::kRGBA ? "RGB with opacity" : l == layout::kYCC ? "PhotoYCC" : "PhotoYCC with opacity";
  std::string lines = std::string("stored colour\t") + model + (info.uncalibrated ? ", uncalibrated" : "") + "\n";
  lines += "layout\t" + std::to_string(info.resolutions) + (info.resolutions == 1 ? " resolution" : " resolutions") + " of 64 x 64 tiles\n";
  lines += "compression\t" + tiles + " tiles\n";
  std::string viewing;
  auto add = [&](const std::string& item) { viewing += (viewing.empty() ? "" : ", ") + item; };
  auto number = [](float v) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%g", static_cast<double>(v));
    return std::string(digits);
  };
  if (info.contrast != 0) add("contrast " + number(info.contrast));
  if (info.filtering != 0) add("filtering " + number(info.filtering));
  if (info.hasTwist) add("colour twist");
  if (info.hasRegion) add("region of interest");
  if (info.hasOrientation) add("orientation");
  if (!viewing.empty()) lines += "viewing\t" + viewing + "\n";
  return host::NewHandleFromBytes(lines.data(), static_cast<int64_t>(lines.size()), text);
}

// The importer's selectors reach past the standard range to answer the
// host's property query.
constexpr int16_t kSelectorCount = kImageProperties + 1;

constexpr SelectorTable kTable{
    layouts::importer(kSelectorCount),
    DispatchVariant::delegating,
    DelegateWord::word2,
    importerRows<kTable, ids::kFlashPixImporter.reports, Storage>(),
    {
        {kImageDescriptor, routine<&imageDescriptor>()},
        {kDataOffsetAndSize, routine<&dataOffsetAndSize>()},
        {kValidate, routine<&validate>()},
        {kMetadata, routine<&metadata>()},
        {kMIMETypeList, routine<&mimeTypeList<kMimeList>>()},
        {kImageCount, routine<&imageCount>()},
        {kDefaultMatrix, routine<&defaultMatrix>()},
        {kDefaultGraphicsMode, routine<&defaultGraphicsMode>()},
        {kDefaultSourceRect, routine<&defaultSourceRect>()},
        {kColorProfile, routine<&colorProfile>()},
        {kImageProperties, routine<&imageProperties>()},
    }};

}  // namespace
}  // namespace velumar::flashpix

// C linkage keeps the exported name unmangled, so the entry point can be looked up by it.
extern "C" VELUMAR_EXPORT velumar::ComponentResult FPX_GraphicsImportComponentDispatch(velumar::ComponentParamBlock* params,
                                                                                       void* storage) {
  return velumar::dispatch(velumar::flashpix::kTable, params, storage);
}
