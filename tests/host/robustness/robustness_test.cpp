// The host and the plug-in under hostile conditions: allocations that fail
// on the C++ heap or in the host, a file that shrinks while importers
// validate it, and images beyond the resource budget.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "host/api.h"
#include "host/app.h"
#include "host/components/registry.h"
#include "host/limits.h"
#include "host/messages.h"
#include "tests/formats/tiff/tiff_support.h"
#include "tests/host/robustness/shrinking_importer.h"
#include "velumar/selectors.h"

// ---- A heap with a cap ------------------------------------------------------------
// Requests larger than the cap fail as a full heap would; the cap is off
// (the largest size) except while a test sets it.

namespace {
std::atomic<std::size_t> gHeapCap{std::numeric_limits<std::size_t>::max()};

void* allocate(std::size_t size) {
  if (size > gHeapCap.load(std::memory_order_relaxed)) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace tifftest {
namespace {

class HeapCap {
 public:
  explicit HeapCap(std::size_t bytes) { gHeapCap = bytes; }
  ~HeapCap() { gHeapCap = std::numeric_limits<std::size_t>::max(); }
};

class Robustness : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("VELUMAR_COMPONENTS", VELUMAR_BINARY_DIR "/VelumarImage.vlx", 1);
    host::settings().printMessages = false;
    host::startHost();
  }
  void TearDown() override {
    host::resetResourceLimits();
    host::takeMessages();
  }
};

// LZW data of `bytes` as 9-bit literal codes: a clear code before every
// 253 literals keeps the table below 511 entries, so the width never grows
// (TIFF 6.0, section 13), and the end-of-information code last.
std::vector<uint8_t> literalLzw(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out;
  uint32_t bits = 0;
  int count = 0;
  auto code = [&](uint32_t c) {
    bits = (bits << 9) | c, count += 9;
    while (count >= 8) out.push_back(static_cast<uint8_t>(bits >> (count - 8))), count -= 8;
    bits &= (1u << count) - 1;
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 253 == 0) code(256);
    code(bytes[i]);
  }
  code(257);
  if (count) out.push_back(static_cast<uint8_t>(bits << (8 - count)));
  return out;
}

constexpr uint32_t kWidth = 600, kHeight = 400;

fs::path lzwGrey(const TempDir& dir) {
  std::vector<uint8_t> pixels(kWidth * kHeight);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 13 / 7);
  TiffBuilder b;
  b.simpleImage(kWidth, kHeight, {8}, 1, literalLzw(pixels), 5);
  const fs::path file = dir / "grey.tif";
  writeFile(file, b.build());
  return file;
}

struct Drawing {
  ComponentInstance importer = 0;
  DrawingPort* port = nullptr;
  explicit Drawing(const fs::path& file) {
    OSErr error = 0;
    importer = host::openImporterForFile(file.string(), &error);
    const Rect bounds{0, 0, static_cast<int16_t>(kHeight), static_cast<int16_t>(kWidth)};
    EXPECT_EQ(hostapi::NewOffscreen(&port, 40, &bounds, nullptr, nullptr, 0), kNoError);
    EXPECT_EQ(host::callComponent(importer, importer_selectors::kSetDrawingTarget, port, static_cast<GraphicsDevice*>(nullptr)), 0);
  }
  ~Drawing() {
    hostapi::DisposeOffscreen(port);
    hostapi::CloseComponentInstance(importer);
  }
  ComponentResult draw() { return host::callComponent(importer, importer_selectors::kDraw); }
  uint8_t pixel(uint32_t x, uint32_t y) const {
    const auto& map = *reinterpret_cast<const PixelMap*>(*hostapi::OffscreenPixelMap(port));
    return map.baseAddress[y * static_cast<uint32_t>(hostapi::GetPixelMapRowBytes(&map)) + x];
  }
};

TEST_F(Robustness, HeapExhaustionInsideComponentsIsTheMemoryError) {
  TempDir dir;
  const fs::path file = lzwGrey(dir);
  Drawing drawing(file);
  ASSERT_NE(drawing.importer, 0u);
  const int64_t blocks = host::liveBlocks();
  for (std::size_t cap : {std::size_t{0}, std::size_t{64}, std::size_t{4} << 10, std::size_t{32} << 10}) {
    ComponentResult result = 0;
    {
      HeapCap capped(cap);
      result = drawing.draw();
    }
    EXPECT_EQ(result, kMemoryFullError) << "cap " << cap;
    EXPECT_EQ(host::liveBlocks(), blocks) << "cap " << cap;
  }
  // The importer is whole afterwards: the same draw without the cap gives
  // the image (the host's grey has 0 white).
  ASSERT_EQ(drawing.draw(), 0);
  EXPECT_EQ(drawing.pixel(0, 0), 255);
  EXPECT_EQ(drawing.pixel(7, 0), static_cast<uint8_t>(255 - static_cast<uint8_t>(7 * 13 / 7)));
  EXPECT_EQ(drawing.pixel(kWidth - 1, kHeight - 1),
            static_cast<uint8_t>(255 - static_cast<uint8_t>((kWidth * kHeight - 1) * 13 / 7)));
}

TEST_F(Robustness, EveryInjectedHostAllocationFailureIsAnErrorResult) {
  TempDir dir;
  const fs::path file = lzwGrey(dir);
  // One whole run first, so that what the host keeps once (resources it
  // loaded, tables it built) is in the count.
  {
    Drawing warm(file);
    ASSERT_EQ(warm.draw(), 0);
  }
  const int64_t blocks = host::liveBlocks();
  int failures = 0;
  for (int64_t n = 0; n < 400; ++n) {
    OSErr error = 0;
    host::failAllocationsAfter(n);
    const ComponentInstance importer = host::openImporterForFile(file.string(), &error);
    DrawingPort* port = nullptr;
    const Rect bounds{0, 0, static_cast<int16_t>(kHeight), static_cast<int16_t>(kWidth)};
    ComponentResult result = importer ? hostapi::NewOffscreen(&port, 32, &bounds, nullptr, nullptr, 0) : error;
    if (result == 0)
      result = host::callComponent(importer, importer_selectors::kSetDrawingTarget, port, static_cast<GraphicsDevice*>(nullptr));
    if (result == 0) result = host::callComponent(importer, importer_selectors::kDraw);
    host::failAllocationsAfter(-1);
    if (port) hostapi::DisposeOffscreen(port);
    if (importer) hostapi::CloseComponentInstance(importer);
    // Every failure releases what was made before it.
    EXPECT_EQ(host::liveBlocks(), blocks) << "failing after " << n;
    if (result == 0) break;
    ++failures;
  }
  EXPECT_GT(failures, 10);
  EXPECT_LT(failures, 400) << "the draw never succeeded";
}

// ---- A file that shrinks while it is validated ------------------------------------

TEST_F(Robustness, AFileThatShrinksUnderTheImportersIsNoFault) {
  host::ComponentInfo info;
  info.description = {fourcc("grip"), fourcc("SHRK"), fourcc("test")};
  info.name = "Shrinking test importer";
  info.entry = "dispatchShrinking";
  info.source = "test";
  host::registerComponent(info, &robustness::dispatchShrinkingImporter);

  TempDir dir;
  const std::string file = (dir / "data.bin").string();
  robustness::shrinkingFile() = file;
  writeFile(file, std::vector<uint8_t>(256 << 10, 0x5A));
  OSErr error = 0;
  const ComponentInstance importer = host::openImporterForFile(file, &error);
  EXPECT_EQ(importer, 0u);
  EXPECT_EQ(error, kNoDataHandlerError);
  EXPECT_EQ(fs::file_size(file), 0u);
  // The validator saw the bytes the file had when validation began.
  EXPECT_EQ(robustness::tailReadResult(), 0);
}

// ---- The budget -------------------------------------------------------------------

TEST_F(Robustness, OffscreensBeyondTheBudgetAreRefusedWithAReason) {
  const Rect bounds{0, 0, 1000, 2000};  // 2 000 000 pixels, 8 000 000 bytes at 32 bits
  struct Case {
    int64_t pixels, memory;
    OSErr expected;
    const char* reason;
  };
  const Case cases[] = {
      {host::kDefaultPixelLimit, host::kDefaultMemoryLimit, kNoError, ""},
      {2'000'000, 8'000'000, kNoError, ""},
      {1'999'999, host::kDefaultMemoryLimit, kMemoryFullError, "2000 x 1000 pixels is more than the pixel limit of 1999999"},
      {host::kDefaultPixelLimit, 7'999'999, kMemoryFullError, "more than the memory limit of 7999999"},
  };
  for (const Case& c : cases) {
    host::resourceLimits() = {c.pixels, c.memory};
    host::takeMessages();
    DrawingPort* port = nullptr;
    EXPECT_EQ(hostapi::NewOffscreen(&port, 32, &bounds, nullptr, nullptr, 0), c.expected) << c.pixels << " " << c.memory;
    if (port) hostapi::DisposeOffscreen(port);
    const auto messages = host::takeMessages();
    if (*c.reason) {
      ASSERT_FALSE(messages.empty());
      EXPECT_NE(messages.back().text.find(c.reason), std::string::npos) << messages.back().text;
    }
  }
  // The memory limit holds for every host block.
  host::resourceLimits().memory = 1000;
  EXPECT_EQ(hostapi::AllocHandle(1001), nullptr);
  Handle small = hostapi::AllocHandle(1000);
  EXPECT_NE(small, nullptr);
  hostapi::ReleaseHandle(small);
}

TEST_F(Robustness, ResourceAmountsReadAsPeopleWriteThem) {
  struct Case {
    const char* text;
    bool bytes;
    std::optional<int64_t> value;
  };
  const Case cases[] = {
      {"3000000", false, 3'000'000}, {"400M", false, 400'000'000}, {"2k", false, 2000}, {"1G", false, 1'000'000'000},
      {"256MiB", true, 256LL << 20}, {"2G", true, 2LL << 30},       {"1kb", true, 1024},  {"512B", true, 512},
      {"0", false, std::nullopt},     {"", true, std::nullopt},      {"12Q", true, std::nullopt},
      {"-5", false, std::nullopt},    {"9999999999T", true, std::nullopt}, {"MiB", true, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(host::parseResourceAmount(c.text, c.bytes), c.value) << c.text;
}

}  // namespace
}  // namespace tifftest
