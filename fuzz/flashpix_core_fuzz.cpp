// Fuzz target for the FlashPix core: the input is a compound file held in
// memory. It opens the file and the view, summarises the image, lists its
// metadata and colour profile, and draws the whole of every resolution
// (tiles at the top-left region of at most 4 x 4 tiles) into scratch bands
// at the band format the layout works in, JPEG tiles going to a codec that
// only checks its arguments.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/flashpix/flashpix.h"

namespace {

using namespace velumar::flashpix;

class CheckingJpeg final : public JpegTileCodec {
 public:
  void restartSequence() override {}
  Result decode(std::span<const uint8_t> stream, uint32_t, uint32_t working, uint8_t* destination, int32_t rowBytes,
                const TilePart& part) override {
    // Touch the corners the host decoder would write.
    const int32_t bytes = working == kWorking8Bit ? 1 : 4;
    if (!stream.empty() && part.bottom > part.top && part.right > part.left) {
      destination[0] = stream[0];
      destination[static_cast<std::ptrdiff_t>(part.bottom - part.top - 1) * rowBytes + (part.right - part.left) * bytes - 1] = 0;
    }
    return 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto source = std::make_unique<MemoryByteSource>(data, size, velumar::DataLoadingRecord{}, size);
  std::unique_ptr<CompoundFile> file;
  if (CompoundFile::open(std::move(source), &file) != 0) return 0;
  std::unique_ptr<View> view;
  if (View::open(std::move(file), &view) != 0) return 0;
  FlashPixInfo info;
  if (view->fillInfo(&info) != 0) return 0;
  std::vector<MetadataText> texts;
  view->metadata(&texts);
  std::vector<uint8_t> profile;
  view->colorProfile(&profile);
  CheckingJpeg jpeg;
  const bool eight = info.layout == 8 || info.layout == velumar::fourcc("8Alf");
  constexpr int32_t kSide = 4 * kTileSize;
  std::vector<uint8_t> band(static_cast<std::size_t>(kSide) * kSide * 4);
  for (int32_t r = 0; r < info.resolutions; ++r) {
    BandTarget target;
    target.base = band.data();
    target.pixelBits = eight ? 8 : 32;
    target.rowBytes = kSide * target.pixelBits / 8;
    target.bottom = target.right = kSide;
    target.endTileRow = target.endTileColumn = 4;
    view->render(r, 10.0, target, jpeg, nullptr);
  }
  return 0;
}
