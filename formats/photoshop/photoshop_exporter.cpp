// The Photoshop exporter ('grex' '8BPS'): a format exporter over the base
// exporter. It writes the file around the Planar RGB compressor's output
// itself: the header, the palette, a resolution resource and an empty layer
// section with placeholders first, then the base exporter's compressor
// export, then the real sizes, palette, compression code and resolution in
// place of the placeholders.
#include <algorithm>
#include <cstring>

#include "export/format/format_exporter.h"
#include "formats/photoshop/photoshop_exporter.h"
#include "formats/photoshop/psd_file.h"
#include "formats/photoshop/psd_resources.h"
#include "velumar/bytes.h"

namespace velumar::photoshop {
namespace {

namespace sel = exporter_selectors;
using namespace format_exporter;

using Storage = ExporterStorage<>;

// This type is never instantiated: format_exporter::rows takes it as a template argument and finds
// the storage type and the description through it.
struct PhotoshopExporter {
  using Storage = photoshop::Storage;
  static constexpr const ExporterDescription& kDescription = kExporterDescription;
};

// Selector 4: yes; the settings' best depth (0) becomes the input's, mapped
// to a depth this file holds: fewer colours to 256 colours, fewer greys to
// 256 greys, deep or 16-bit images to millions of colours.
int16_t exportDepthFor(int32_t inputDepth) {
  // Every value returned here is one that useCompressor accepts: 8, 24, 32 or 40. For instance 2
  // gives 8, 34 gives 40 and 16 falls to the default, 24.
  switch (inputDepth) {
    case 1: case 2: case 4: return 8;
    case 8: case 24: case 32: case 40: return static_cast<int16_t>(inputDepth);
    case 34: case 36: return 40;
    default: return 24;
  }
}

// A caller may ask for the answer, the settings or both, but not neither. When settings are asked
// for, *settings stays null on every error path, and on success the caller owns the container.
ComponentResult canUseCompressor(Storage* storage, bool* canUse, Handle* settings) {
  if (canUse) *canUse = true;
  if (!settings) return canUse ? kNoError : kParamError;
  *settings = nullptr;
  Handle raw = nullptr;
  const ComponentResult asked = askTarget(storage->words, sel::kGetSettingsAsAtomContainer, &raw);
  // Takes the handle before the result is checked, so a handle that arrives together with an error
  // is still owned.
  OwnedContainer container(raw);
  if (asked != kNoError) return asked;
  if (!raw) return kParamError;
  export_settings::Spatial spatial;
  if (OSErr err = export_settings::readSpatial(raw, &spatial)) return err;
  if (spatial.depth == 0) {
    // The result of the depth query is ignored: if the target can't answer, the preset 24 stands
    // and maps to 24.
    int32_t inputDepth = 24;
    askTarget(storage->words, sel::kGetInputImageDepth, &inputDepth);
    spatial.depth = exportDepthFor(inputDepth);
    // The resolved depth has to go back into the container, because useCompressor reads the depth
    // from its settings and refuses 0.
    if (OSErr err = export_settings::replaceSpatial(raw, spatial)) return err;
  }
  *settings = container.release();
  return kNoError;
}

// Output through the target, as the base exporter's operations.
class Output {
 public:
  explicit Output(const DelegatingStorageWords& words) : words_(words) {}
  ComponentResult write(const ByteWriter& bytes) {
    return askTarget(words_, sel::kWriteOutputData, static_cast<const void*>(bytes.bytes().data()),
                     static_cast<uint32_t>(bytes.size()));
  }
  ComponentResult mark(uint32_t* position) { return askTarget(words_, sel::kGetOutputMark, position); }
  ComponentResult seek(uint32_t position) { return askTarget(words_, sel::kSetOutputMark, position); }
  // Writes bytes at a position remembered earlier.
  ComponentResult patch(uint32_t position, const ByteWriter& bytes) {
    // Patching moves the output mark and does not restore it, so a caller that goes on appending
    // must seek to the end itself.
    if (ComponentResult err = seek(position)) return err;
    return write(bytes);
  }

 private:
  // A reference, so an Output must not outlive the storage words it was built from.
  const DelegatingStorageWords& words_;
};

constexpr uint8_t kPlaceholder = 0x78;
// Counts what follows the length field itself: 4 bytes of signature, 2 of resource id, 2 of empty
// name, 4 of data length and the 16 data bytes make 28.
constexpr uint32_t kResolutionBlockLength = 28;
constexpr uint32_t kResolutionDataLength = 16;

// Writes 8 bytes for each direction, 16 in all, which must match kResolutionDataLength: the record
// is written once as a stand-by and later overwritten in place. A resolution of 72 in 16.16 form
// gives the bytes 00 48 00 00 00 01 00 01.
void resolutionRecord(ByteWriter& w, Fixed horizontal, Fixed vertical) {
  // Each resolution in pixels per inch, shown in inches.
  w.u32be(static_cast<uint32_t>(horizontal)), w.u16be(1), w.u16be(1);
  w.u32be(static_cast<uint32_t>(vertical)), w.u16be(1), w.u16be(1);
}

// Selector 5.
ComponentResult useCompressor(Storage* storage, Handle settings, Handle* descriptorOut) {
  if (descriptorOut) *descriptorOut = nullptr;
  if (!settings) return kParamError;
  export_settings::Spatial spatial;
  if (OSErr err = export_settings::readSpatial(settings, &spatial)) return err;
  uint16_t channels = 0, mode = 0;
  // Greys (40) are written as an indexed file with a grey palette, so they share the one-channel
  // path with 256 colours. Other depths, 0 included, are refused before anything has been output.
  switch (spatial.depth) {
    case 8: case 40: channels = 1, mode = kIndexedMode; break;
    case 24: channels = 3, mode = kRGBMode; break;
    case 32: channels = 4, mode = kRGBMode; break;
    default: return kParamError;
  }
  const bool indexed = mode == kIndexedMode;
  Output out(storage->words);

  // Positions are asked from the output instead of being computed, so nothing here assumes that
  // the file starts at offset 0. Each one is taken just before its placeholder is written.
  uint32_t sizePosition = 0, palettePosition = 0, resolutionPosition = 0, compressionPosition = 0, endPosition = 0;
  {
    ByteWriter w;
    w.u32be(kSignature), w.u16be(1), w.zeros(6), w.u16be(channels);
    if (ComponentResult err = out.write(w)) return err;
  }
  if (ComponentResult err = out.mark(&sizePosition)) return err;
  {
    ByteWriter w;
    // Two four-byte fields, height and width, which the 8-byte patch at sizePosition replaces
    // exactly.
    for (int i = 0; i < 2; ++i) w.u8(kPlaceholder), w.zeros(3);
    w.u16be(8), w.u16be(mode), w.u32be(indexed ? static_cast<uint32_t>(kPaletteSize) : 0);
    if (ComponentResult err = out.write(w)) return err;
  }
  if (indexed) {
    if (ComponentResult err = out.mark(&palettePosition)) return err;
    ByteWriter w;
    // Reserves the full palette now, since a later patch can overwrite bytes but not insert them.
    for (std::size_t i = 0; i < kPaletteSize; ++i) w.u8(kPlaceholder);
    if (ComponentResult err = out.write(w)) return err;
  }
  {
    ByteWriter w;
    w.u32be(kResolutionBlockLength), w.u32be(kResourceSignature), w.u16be(kResolutionResource), w.u16be(0);
    w.u32be(kResolutionDataLength);
    if (ComponentResult err = out.write(w)) return err;
  }
  if (ComponentResult err = out.mark(&resolutionPosition)) return err;
  {
    ByteWriter w;
    resolutionRecord(w, k72dpi, k72dpi);
    w.u32be(0);  // no layer section
    if (ComponentResult err = out.write(w)) return err;
  }
  if (ComponentResult err = out.mark(&compressionPosition)) return err;
  {
    ByteWriter w;
    // This two-byte code must be the last thing written before the base exporter runs, as the
    // channel data follow it directly.
    w.u8(kPlaceholder), w.u8(0);
    if (ComponentResult err = out.write(w)) return err;
  }

  // The base exporter draws the input at the depth and appends the
  // compressor's output at the mark.
  Handle raw = nullptr;
  if (ComponentResult err = host::callComponent(storage->words.delegate, sel::kUseCompressor, settings, &raw)) {
    if (raw) host::ReleaseHandle(raw);
    return err;
  }
  OwnedHandle descriptor(raw);
  // The end is recorded before the first patch, because every patch moves the mark back into the
  // file.
  if (ComponentResult err = out.mark(&endPosition)) return err;
  if (!descriptor) return kParamError;

  OwnedColorTable table;
  // Both branches leave a table owned by this function; for 24 and 32 it stays empty and is not
  // looked at.
  if (spatial.depth == 8) {
    Handle t = nullptr;
    if (OSErr err = host::GetDescriptorColorTable(descriptor.get(), &t)) return err;
    table.reset(t);
  } else if (spatial.depth == 40) {
    table.reset(host::GetGreyColorTable(kGrey8BitTableId));
    if (!table) return kMemoryFullError;
  }
  const ImageDescriptor d = *reinterpret_cast<const ImageDescriptor*>(*descriptor);
  // Keeps the low bit of the descriptor's version, so the code written is 0 or 1: version 1 gives
  // 1, version 2 gives 0.
  const uint16_t compression = static_cast<uint16_t>(d.version & 1);

  {
    ByteWriter w;
    // Height goes before width, the order in which parsePsdFile reads them. A negative side is
    // written as 0.
    w.u32be(static_cast<uint32_t>(std::max<int16_t>(d.height, 0))), w.u32be(static_cast<uint32_t>(std::max<int16_t>(d.width, 0)));
    if (ComponentResult err = out.patch(sizePosition, w)) return err;
  }
  if (indexed) {
    if (!table) return kParamError;
    // 256 red high bytes, then green, then blue; entries the table lacks
    // are black.
    const auto& header = *reinterpret_cast<const ColorTableHeader*>(*table);
    const auto* specs = reinterpret_cast<const ColorSpec*>(*table + kColorTableHeaderSize);
    // The header holds the last index, not the count: 255 means 256 entries and -1 means none. The
    // clamp keeps the loop inside the 256 palette slots.
    const int entries = std::clamp(header.size + 1, 0, 256);
    ByteWriter w;
    for (int component = 0; component < 3; ++component)
      for (int i = 0; i < 256; ++i) {
        // Entries are taken by position and their value field is ignored. Green of entry 1 lands
        // at palette byte 257.
        const ColorSpec c = i < entries ? specs[i] : ColorSpec{};
        const uint16_t v = component == 0 ? c.red : component == 1 ? c.green : c.blue;
        w.u8(static_cast<uint8_t>(v >> 8));
      }
    if (ComponentResult err = out.patch(palettePosition, w)) return err;
  }
  {
    ByteWriter w;
    w.u16be(compression);
    if (ComponentResult err = out.patch(compressionPosition, w)) return err;
  }
  {
    ByteWriter w;
    resolutionRecord(w, d.horizontalResolution, d.verticalResolution);
    if (ComponentResult err = out.patch(resolutionPosition, w)) return err;
  }
  // Puts the mark back behind the compressor's data, so that whatever is output next does not
  // overwrite the file's start.
  if (ComponentResult err = out.seek(endPosition)) return err;
  // Ownership passes to the caller here; without a descriptorOut the descriptor stays with its
  // owner object.
  if (descriptorOut) *descriptorOut = descriptor.release();
  return kNoError;
}

// The table names itself as a template argument in its own initializer, so it has to remain an
// object with static storage.
constexpr SelectorTable kTable{
    layouts::exporter(PhotoshopExporter::kDescription.tableSize),
    DispatchVariant::delegating,
    DelegateWord::word2,
    format_exporter::rows<PhotoshopExporter, kTable>(),
    {
        {sel::kCanUseCompressor, routine<&canUseCompressor>()},
        {sel::kUseCompressor, routine<&useCompressor>()},
    }};

}  // namespace
}  // namespace velumar::photoshop

extern "C" VELUMAR_EXPORT velumar::ComponentResult ExportPhotoshopComponentDispatch(velumar::ComponentParamBlock* params,
                                                                                    void* storage) {
  return velumar::dispatch(velumar::photoshop::kTable, params, storage);
}
