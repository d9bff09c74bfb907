// Fuzz target for the TIFF format core: counts the images of the input, and
// for each of the first few describes it as the importer does (normal and
// lenient), collects its metadata, plans its decode the way the
// decompressor does (with the strip and tile sizes the directory itself
// gives, so that the decoder is reached even when the importer refuses),
// and decodes every strip or tile into scratch rows, at 8 bits and at the
// deep format.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/tiff/decode.h"
#include "formats/tiff/describe.h"
#include "formats/tiff/fax_bridge.h"
#include "formats/tiff/metadata.h"
#include "formats/tiff/plan.h"

namespace {

using namespace velumar;
using namespace velumar::tiff;

class NullSink final : public PixelSink {
 public:
  uint8_t* row(uint32_t, uint32_t) override { return nullptr; }
};

// Expectations that let any directory through to the decoder's own checks.
DecodeExpectations expectationsFrom(ByteSource& source, uint32_t index, OSType destination) {
  DecodeExpectations expect;
  expect.imageIndex = index;
  expect.destinationFormat = destination;
  Header header;
  Directory dir;
  if (!openDirectory(source, index, header, dir).ok()) return expect;
  if (const Entry* e = dir.find(tag::kTileWidth)) expect.tileWidth = e->inlineValue;
  if (const Entry* e = dir.find(tag::kTileLength)) expect.tileHeight = e->inlineValue;
  return expect;
}

void decodeImage(ByteSource& source, uint32_t index) {
  ImporterOptions opts;
  opts.imageIndex = index;
  ImageDescription description;
  (void)describeImage(source, opts, description);
  opts.lenient = true;
  ImageDescription lenient;
  (void)describeImage(source, opts, lenient);
  std::vector<MetadataItem> items;
  (void)collectMetadata(source, index, items);

  for (OSType destination : {OSType(0), description.pixelFormat}) {
    DecodePlan plan;
    if (!planDecode(source, expectationsFrom(source, index, destination), plan).ok()) return;
    NullSink sink;
    CcittFaxDecoder fax;
    (void)decodeBand(source, plan, BandRequest{}, sink, &fax);
    if (destination == 0 && description.pixelFormat == 0) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SpanSource source(std::span<const uint8_t>(data, size));
  uint32_t count = 0;
  (void)countImages(source, true, count);
  (void)countImages(source, false, count);
  for (uint32_t index = 1; index <= count && index <= 4; ++index) decodeImage(source, index);
  return 0;
}
