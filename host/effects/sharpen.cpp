// The sharpen effect ('imfx' 'shrp'): selector 1 runs it over a block of
// pixels described by an image descriptor, steered by an effect
// description whose 'acut' atom (a big-endian 64-bit float) is the amount.
// The 'MTF ' atom, the strength a display would need, is read by nobody
// here: the amount alone decides.
#include "host/effects/sharpen.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "host/components/host_dispatch.h"
#include "host/components/registry.h"
#include "host/operations.h"
#include "velumar/bytes.h"
#include "velumar/effects.h"
#include "velumar/imaging.h"

namespace velumar::host {

// Filters pixels against an untouched copy, so samples already written never feed the
// neighbourhoods of later ones. A component call enters at dispatchSharpenEffect, which hands the
// selector table to hostDispatch; run then validates the effect description and image descriptor
// and passes geometry and amount to sharpenPixels, which alone writes pixels. Instances keep no
// settings: the amount is read afresh on each run, which ignores its storage argument.
void sharpenPixels(uint8_t* pixels, int32_t rowBytes, int32_t width, int32_t height, int32_t bytesPerPixel, double amount) {
  if (!pixels || width <= 0 || height <= 0 || amount == 0) return;
  // At -1 the formula below yields exactly the neighbourhood mean, so a lower amount would
  // overshoot it. NaN would pass through the clamp; run rejects it beforehand.
  amount = std::clamp(amount, -1.0, 8.0);
  const int32_t first = bytesPerPixel == 4 ? 1 : 0;
  // The copy is packed without row padding, so reads index it by width while writes step by
  // rowBytes.
  std::vector<uint8_t> original(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * static_cast<std::size_t>(bytesPerPixel));
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(original.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width * bytesPerPixel),
                pixels + static_cast<std::ptrdiff_t>(y) * rowBytes, static_cast<std::size_t>(width * bytesPerPixel));
  auto at = [&](int32_t x, int32_t y, int32_t c) {
    // Clamping repeats the edges: at a corner the corner sample itself counts four times among the
    // nine.
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, height - 1);
    return original[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) *
                        static_cast<std::size_t>(bytesPerPixel) + static_cast<std::size_t>(c)];
  };
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = pixels + static_cast<std::ptrdiff_t>(y) * rowBytes;
    for (int32_t x = 0; x < width; ++x)
      for (int32_t c = first; c < bytesPerPixel; ++c) {
        int sum = 0;
        for (int32_t dy = -1; dy <= 1; ++dy)
          for (int32_t dx = -1; dx <= 1; ++dx) sum += at(x + dx, y + dy, c);
        const double p = at(x, y, c);
        // With p = 100 and eight neighbours of 10, the sum is 180 and the mean 20: amount 0.5
        // gives 140, amount 2 gives 260, stored as 255.
        const double v = p + amount * (p - sum / 9.0);
        row[x * bytesPerPixel + c] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
  }
}

namespace {

struct Effect {
  ComponentInstance self;
};

ComponentResult open(void*, ComponentInstance self) {
  auto* e = new (std::nothrow) Effect{self};
  if (!e) return kMemoryFullError;
  hostops::SetInstanceStorage(self, e);
  return 0;
}

ComponentResult close(void* storage, ComponentInstance) {
  delete static_cast<Effect*>(storage);
  return 0;
}

ComponentResult version(void*) { return 0x00010000; }

// Demands the exact size before copying, so a longer atom cannot overrun the caller's buffer and a
// shorter one cannot leave it partly filled.
bool atomBytes(Handle description, OSType type, uint8_t* out, int32_t size) {
  const int32_t atom = hostops::ChildAtomById(description, 0, type, 1);
  if (atom <= 0 || hostops::GetAtomDataSize(description, atom) != size) return false;
  int32_t copied = 0;
  return hostops::CopyAtomDataOut(description, atom, size, out, &copied) == kNoError && copied == size;
}

ComponentResult run(void*, Handle description, Handle descriptor, uint8_t* pixels, int32_t rowBytes) {
  if (!description || !descriptor || !pixels || hostops::HandleByteCount(descriptor) < kImageDescriptorSize) return kParamError;
  uint8_t what[4], amount[8];
  if (!atomBytes(description, fourcc("what"), what, 4) || loadU32be(what) != kSharpenEffect) return kParamError;
  if (!atomBytes(description, fourcc("acut"), amount, 8)) return kParamError;
  uint64_t bits = 0;
  // Shifting in the first byte first makes the result independent of the host's byte order: 3F F0
  // followed by six zero bytes becomes 1.0.
  for (uint8_t b : amount) bits = (bits << 8) | b;
  const double a = std::bit_cast<double>(bits);
  ImageDescriptor d;
  std::memcpy(&d, *descriptor, sizeof d);
  // Depth 40 is one-byte grey; depths other than 40 and 32 give 0, refused on the next line.
  const int32_t bytesPerPixel = d.depth == 40 ? 1 : d.depth == 32 ? 4 : 0;
  // Rows may carry padding but must hold the full width. Every refusal comes before the first
  // write, so a parameter error leaves the pixels unchanged.
  if (bytesPerPixel == 0 || d.width <= 0 || d.height <= 0 || rowBytes < d.width * bytesPerPixel) return kParamError;
  if (!std::isfinite(a)) return kParamError;
  sharpenPixels(pixels, rowBytes, d.width, d.height, bytesPerPixel, a);
  return 0;
}

// The can-do entry is instantiated on this same table.
constexpr SelectorTable kTable{
    layouts::kCodec,
    DispatchVariant::plain,
    DelegateWord::none,
    {
        {selectors::kOpen, routine<&open>()},
        {selectors::kClose, routine<&close>()},
        {selectors::kCanDo, routine<&hostCanDo<kTable>>()},
        {selectors::kVersion, routine<&version>()},
        {effect_selectors::kRunEffect, routine<&run>()},
    }};

ComponentResult dispatchSharpenEffect(ComponentParamBlock* params, void* storage) { return hostDispatch(kTable, params, storage); }

}  // namespace

void registerSharpenEffect() {
  registerHostComponent({{kImageEffectType, kSharpenEffect, fourcc("tsly")},
                         "Sharpen",
                         "Sharpens or softens pixels in place",
                         0x00010000,
                         "dispatchSharpenEffect",
                         &dispatchSharpenEffect});
}

}  // namespace velumar::host
