// Offscreens, pixel maps, ports and the drawing target.
#include <thread>

#include "host/imaging/imaging.h"
#include "host/memory/memory.h"
#include "support.h"

namespace velumar {
namespace {

using test::HandlePtr;
using test::makeOffscreen;
using test::mapOf;
using test::OffscreenPtr;

// What one pixel format must report. pixelSize and depth are kept apart because they can differ:
// code 24 stores its pixels in 32 bits but has a depth of 24.
struct FormatCase {
  OSType code;
  int16_t pixelSize;
  int16_t depth;  // PixelFormatDepth
  int16_t tableSeed;  // 0: no table
};

// Two families of indexed formats come first: 1, 2, 4 and 8, then the same sizes plus 32. Both
// carry a colour table, and its seed tells them apart: code 40 is 8 bits per pixel like code 8,
// but with seed 40 instead of 8. The formats after them are direct and have no table.
constexpr FormatCase kFormats[] = {
    {1, 1, 1, 1},     {2, 2, 2, 2},     {4, 4, 4, 4},      {8, 8, 8, 8},
    {33, 1, 1, 33},   {34, 2, 2, 34},   {36, 4, 4, 36},    {40, 8, 8, 40},
    {16, 16, 16, 0},  {24, 32, 24, 0},  {32, 32, 32, 0},   {kGrey16PixelFormat, 16, 16, 0},
    {kGreyAlpha32PixelFormat, 32, 32, 0}, {kRGB48PixelFormat, 48, 48, 0}, {kARGB64PixelFormat, 64, 64, 0},
    {kCMYKPixelFormat, 32, 32, 0}, {kL555PixelFormat, 16, 16, 0}, {kL565PixelFormat, 16, 16, 0},
};

TEST(Offscreens, EveryFormat) {
  // The order is top, left, bottom, right. An odd width makes the sub-byte formats end a row in
  // the middle of a byte, and the negative top shows that the bounds are kept as given and not
  // moved to 0.
  const Rect bounds{-3, 5, 7, 26};  // 21 pixels wide, 10 high, away from the origin
  for (const FormatCase& f : kFormats) {
    SCOPED_TRACE(fourccText(f.code));
    OffscreenPtr offscreen = makeOffscreen(f.code, bounds);
    ASSERT_TRUE(offscreen);
    Handle pmh = hostops::OffscreenPixelMap(offscreen.get());
    ASSERT_NE(pmh, nullptr);
    const PixelMap& map = mapOf(offscreen);
    EXPECT_EQ(map.pixelSize, f.pixelSize);
    EXPECT_EQ(map.pixelFormat, f.code);
    EXPECT_EQ(hostops::PixelFormatDepth(f.code), f.depth);
    EXPECT_EQ(hostops::PixelFormatPixelSize(f.code), f.pixelSize);
    EXPECT_EQ(map.bounds.left, 5);
    EXPECT_EQ(map.bounds.bottom, 7);
    EXPECT_EQ(map.rowFlags, kPixelMapRowFlag);
    // The fewest whole bytes a row can take. At 1 bit, 21 pixels need (21 + 7) / 8 = 3 bytes, and
    // at 48 bits they need 126. The next three checks leave one possible row length, the next
    // multiple of 16: 16 and 128 bytes in these cases.
    const int32_t packed = (21 * f.pixelSize + 7) / 8;
    EXPECT_GE(map.rowBytes, packed);
    EXPECT_LT(map.rowBytes, packed + 16);
    EXPECT_EQ(map.rowBytes % 16, 0);
    EXPECT_EQ(hostops::GetPixelMapRowBytes(&map), map.rowBytes);
    EXPECT_EQ(hostops::GetPixelMapHandleRowBytes(pmh), map.rowBytes);
    EXPECT_EQ(hostops::GetPixelsAddress(pmh), map.baseAddress);
    EXPECT_EQ(map.horizontalResolution, k72dpi);
    if (f.tableSeed) {
      ASSERT_NE(map.colorTable, nullptr);
      ColorTableHeader header;
      std::memcpy(&header, *map.colorTable, sizeof header);
      EXPECT_EQ(header.seed, f.tableSeed);
      // The header's size is the last index and not the number of entries, so an 8-bit table holds
      // 255 and has 1 << 8 = 256 entries.
      EXPECT_EQ(header.size + 1, 1 << f.pixelSize);
    } else {
      EXPECT_EQ(map.colorTable, nullptr);
    }
    // Goes over whole rows, padding included, since a new offscreen must start out cleared. ASSERT
    // ends the test at the first bad byte instead of reporting thousands.
    for (int y = 0; y < 10; ++y)
      for (int i = 0; i < map.rowBytes; ++i) ASSERT_EQ(map.baseAddress[y * map.rowBytes + i], 0);
    Rect port;
    ASSERT_EQ(hostops::GetPortBounds(offscreen.get(), &port), kNoError);
    EXPECT_EQ(port.top, -3);
    EXPECT_EQ(port.right, 26);
  }
  OffscreenPtr deepest = makeOffscreen(0, bounds);
  ASSERT_TRUE(deepest);
  EXPECT_EQ(mapOf(deepest).pixelFormat, 32u) << "depth 0 is 32";
}

TEST(Offscreens, RefusesBadRequests) {
  // The empty rectangle has equal top and bottom. The inverted one has its bottom above its top
  // and its right edge left of its left one.
  const Rect good{0, 0, 4, 4}, empty{0, 0, 0, 4}, inverted{4, 4, 0, 0};
  // A marker that is never dereferenced. It is not null, so finding null after a refused call
  // proves that the call cleared the output.
  DrawingPort* port = reinterpret_cast<DrawingPort*>(1);
  for (OSType depth : {OSType{3}, OSType{25}, OSType{48}, fourcc("abcd"), fourcc("b16G")}) {
    EXPECT_EQ(hostops::NewOffscreen(&port, depth, &good, nullptr, nullptr, 0), kParamError) << depth;
    EXPECT_EQ(port, nullptr);
  }
  EXPECT_EQ(hostops::NewOffscreen(&port, 32, &empty, nullptr, nullptr, 0), kParamError);
  EXPECT_EQ(hostops::NewOffscreen(&port, 32, &inverted, nullptr, nullptr, 0), kParamError);
  EXPECT_EQ(hostops::NewOffscreen(&port, 32, nullptr, nullptr, nullptr, 0), kParamError);
  EXPECT_EQ(hostops::NewOffscreen(nullptr, 32, &good, nullptr, nullptr, 0), kParamError);
  // Four bytes are fewer than a colour table's 8-byte header, so this handle cannot be a table
  // although it is a valid handle.
  HandlePtr notATable(hostops::AllocClearedHandle(4));
  EXPECT_EQ(hostops::NewOffscreen(&port, 8, &good, notATable.get(), nullptr, 0), kParamError);
  EXPECT_EQ(hostops::DisposeOffscreen(nullptr), kParamError);

  DrawingPort* offscreen = nullptr;
  ASSERT_EQ(hostops::NewOffscreen(&offscreen, 32, &good, nullptr, nullptr, 0), kNoError);
  // Taken while the offscreen is alive, because OffscreenPixelMap returns null afterwards. The
  // last check passes this stale handle to PinPixels, which must refuse it.
  Handle pmh = hostops::OffscreenPixelMap(offscreen);
  ASSERT_EQ(hostops::DisposeOffscreen(offscreen), kNoError);
  EXPECT_EQ(hostops::DisposeOffscreen(offscreen), kParamError) << "a disposed offscreen is refused";
  EXPECT_EQ(hostops::OffscreenPixelMap(offscreen), nullptr);
  EXPECT_FALSE(hostops::PinPixels(pmh));
}

TEST(Offscreens, KeepsItsOwnCopyOfTheColourTable) {
  const ColorSpec entries[4] = {{0, 0, 0, 0}, {1, 0xFFFF, 0, 0}, {2, 0, 0xFFFF, 0}, {3, 0, 0, 0xFFFF}};
  Handle table = hostops::AllocHandle(8 + sizeof entries);
  // The last field is 3, the highest index of the four entries. The entries follow directly after
  // these 8 bytes.
  const ColorTableHeader header{5555, 0, 3};
  std::memcpy(*table, &header, 8);
  std::memcpy(*table + 8, entries, sizeof entries);
  OffscreenPtr offscreen = makeOffscreen(2, Rect{0, 0, 2, 2}, table);
  ASSERT_TRUE(offscreen);
  // The bytes must be saved before the table is released, as the handle cannot be read after that.
  // The comparison below therefore holds only if the offscreen made a copy of its own.
  const std::vector<uint8_t> original = test::handleBytes(table);
  hostops::ReleaseColorTable(table);
  const PixelMap& map = mapOf(offscreen);
  ASSERT_NE(map.colorTable, table);
  EXPECT_EQ(test::handleBytes(map.colorTable), original);
}

// Every allocation step may fail; what was made before it is released.
TEST(Offscreens, ReleasesEverythingWhenMemoryRunsOut) {
  const Rect bounds{0, 0, 16, 16};
  HandlePtr descriptor;
  {
    // The model lives only in this block, so its memory is already released when attempts takes
    // its first count. The descriptor outlives all the attempts and is part of every starting
    // count.
    OffscreenPtr model = makeOffscreen(8, bounds);
    Handle d = nullptr;
    ASSERT_EQ(hostops::DescriptorForPixelMap(&mapOf(model), &d), kNoError);
    descriptor.reset(d);
  }
  // Runs make again and again with one more allocation allowed each time, until it succeeds.
  // Budget 0 fails the first allocation, budget 1 the second, and so on, so each step of the
  // creation gets its turn to fail. After each failure the counts of blocks and ports must be back
  // at their starting values.
  auto attempts = [&](auto make) {
    const int64_t handles = host::liveBlockCount(), ports = host::liveDrawingPortCount();
    for (int64_t budget = 0;; ++budget) {
      host::failAllocationAfter(budget);
      DrawingPort* port = nullptr;
      const OSErr err = make(&port);
      // Turns the forced failure off before anything else happens, so that it cannot reach the
      // disposal or the next round.
      host::failAllocationAfter(-1);
      if (err == kNoError) {
        EXPECT_EQ(hostops::DisposeOffscreen(port), kNoError);
        // Success at budget 0 would mean that make allocated nothing, and then no failure path
        // would have been tested.
        EXPECT_GT(budget, 0);
        break;
      }
      EXPECT_EQ(err, kMemoryFullError);
      EXPECT_EQ(port, nullptr);
      EXPECT_EQ(host::liveBlockCount(), handles) << "after " << budget << " allocations";
      EXPECT_EQ(host::liveDrawingPortCount(), ports);
      // Stops a loop that would otherwise run forever if make kept failing. ASSERT only leaves the
      // lambda, so the other attempts still run.
      ASSERT_LT(budget, 50);
    }
  };
  attempts([&](DrawingPort** port) { return hostops::NewOffscreen(port, 8, &bounds, nullptr, nullptr, 0); });
  attempts([&](DrawingPort** port) { return hostops::NewOffscreen(port, 40, &bounds, nullptr, nullptr, 0); });
  attempts([&](DrawingPort** port) { return hostops::NewOffscreenForDescriptor(port, descriptor.get(), 0); });
}

TEST(Offscreens, PixelLockState) {
  OffscreenPtr offscreen = makeOffscreen(32, Rect{0, 0, 8, 8});
  Handle pmh = hostops::OffscreenPixelMap(offscreen.get());
  EXPECT_EQ(hostops::GetPixelsState(pmh), 0u);
  EXPECT_TRUE(hostops::PinPixels(pmh));
  EXPECT_EQ(hostops::GetPixelsState(pmh), kPixelsLocked);
  // The state is written outright and not counted: a single call with 0 undoes the pin above
  // without UnpinPixels, and a call with kPixelsLocked locks again without PinPixels.
  ASSERT_EQ(hostops::SetPixelsState(pmh, 0), kNoError);
  EXPECT_EQ(hostops::GetPixelsState(pmh), 0u);
  ASSERT_EQ(hostops::SetPixelsState(pmh, kPixelsLocked), kNoError);
  EXPECT_EQ(hostops::GetPixelsState(pmh), kPixelsLocked);
  EXPECT_FALSE(hostops::PinPixels(nullptr));
  EXPECT_EQ(hostops::UnpinPixels(nullptr), kParamError);
}

TEST(Offscreens, FromDescriptor) {
  HandlePtr d(hostops::AllocClearedHandle(kImageDescriptorSize));
  ImageDescriptor desc{};
  desc.size = kImageDescriptorSize;
  desc.width = 30;
  desc.height = 20;
  // This is 150 in 16.16 fixed point. The vertical resolution stays 0 from the initialiser, and
  // the pixel map must then report 72 dpi for it, so the two directions are handled separately.
  desc.horizontalResolution = 0x00960000;
  desc.depth = 8;
  desc.colorTableId = kNoColorTableId;
  std::memcpy(*d, &desc, sizeof desc);
  HandlePtr grey(hostops::GetGreyColorTable(kGrey8BitTableId));
  // The record has to be in the handle before this call, which adds the table to it. The offscreen
  // must then take its colours from the attached table, byte for byte.
  ASSERT_EQ(hostops::SetDescriptorColorTable(d.get(), grey.get()), kNoError);

  DrawingPort* port = nullptr;
  ASSERT_EQ(hostops::NewOffscreenForDescriptor(&port, d.get(), 0), kNoError);
  OffscreenPtr indexed(port);
  const PixelMap& map = mapOf(indexed);
  EXPECT_EQ(map.pixelFormat, 8u);
  EXPECT_EQ(map.bounds.right, 30);
  EXPECT_EQ(map.bounds.bottom, 20);
  EXPECT_EQ(map.horizontalResolution, 0x00960000);
  EXPECT_EQ(map.verticalResolution, k72dpi);
  EXPECT_EQ(test::handleBytes(map.colorTable), test::handleBytes(grey.get()));

  // A 16-bit-per-sample pixel format named by 'cspc' wins over the depth.
  desc.depth = 32;
  // Writes the local record over the start of the handle again, so its fields are those set above
  // with only the depth changed.
  std::memcpy(*d, &desc, sizeof desc);
  const uint8_t code[4] = {'b', '6', '4', 'a'};
  Handle ext = nullptr;
  ASSERT_EQ(hostops::NewHandleFromBytes(code, 4, &ext), kNoError);
  HandlePtr owned(ext);
  ASSERT_EQ(hostops::AddDescriptorExtension(d.get(), ext, kPixelFormatExtension), kNoError);
  ASSERT_EQ(hostops::NewOffscreenForDescriptor(&port, d.get(), 0), kNoError);
  OffscreenPtr deep(port);
  EXPECT_EQ(mapOf(deep).pixelFormat, kARGB64PixelFormat);

  ASSERT_EQ(hostops::RemoveDescriptorExtension(d.get(), kPixelFormatExtension, 1), kNoError);
  // With the extension gone the depth decides again, and no pixel format belongs to 12. Only the
  // two bytes of that field are changed.
  const int16_t unknownDepth = 12;
  std::memcpy(*d + offsetof(ImageDescriptor, depth), &unknownDepth, 2);
  EXPECT_EQ(hostops::NewOffscreenForDescriptor(&port, d.get(), 0), kParamError);
  EXPECT_EQ(hostops::NewOffscreenForDescriptor(&port, nullptr, 0), kParamError);
}

TEST(Offscreens, RegisteredPixelFormats) {
  PixelFormatRegistration record{};
  record.size = 96;
  record.bitsPerPixel[0] = 32;
  // A built-in code may be registered again as long as the size agrees: the format table above
  // gives kCMYKPixelFormat 32 bits too.
  EXPECT_EQ(hostops::RegisterPixelFormat(kCMYKPixelFormat, &record), kNoError);
  record.bitsPerPixel[0] = 24;
  EXPECT_EQ(hostops::RegisterPixelFormat(kCMYKPixelFormat, &record), kParamError) << "built-in size differs";
  // The record refused for the built-in code is accepted for a new one, and PixelFormatDepth then
  // answers with its 24 bits. A code nobody registered gives 0.
  EXPECT_EQ(hostops::RegisterPixelFormat(fourcc("yuv2"), &record), kNoError);
  EXPECT_EQ(hostops::PixelFormatDepth(fourcc("yuv2")), 24);
  EXPECT_EQ(hostops::PixelFormatDepth(fourcc("none")), 0);
  // Registered but of a layout the host cannot draw.
  DrawingPort* port = nullptr;
  const Rect bounds{0, 0, 2, 2};
  EXPECT_EQ(hostops::NewOffscreen(&port, fourcc("yuv2"), &bounds, nullptr, nullptr, 0), kParamError);
  EXPECT_EQ(hostops::RegisterPixelFormat(fourcc("yuv2"), nullptr), kParamError);
  record.bitsPerPixel[0] = 7;
  EXPECT_EQ(hostops::RegisterPixelFormat(fourcc("odd "), &record), kParamError);
  EXPECT_EQ(hostops::RegisterPixelFormat(24, &record), kParamError);
}

TEST(DrawingTarget, PerThreadAndForgottenOnDispose) {
  // Both markers differ from null, so the checks below show that the call wrote null to each
  // output.
  DrawingPort* port = reinterpret_cast<DrawingPort*>(1);
  GraphicsDevice* device = reinterpret_cast<GraphicsDevice*>(1);
  ASSERT_EQ(hostops::GetDrawingTarget(&port, &device), kNoError);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(device, nullptr);

  OffscreenPtr offscreen = makeOffscreen(32, Rect{0, 0, 4, 4});
  GraphicsDevice* main = hostops::GetMainDevice();
  ASSERT_EQ(hostops::SetDrawingTarget(offscreen.get(), main), kNoError);
  ASSERT_EQ(hostops::GetDrawingTarget(&port, &device), kNoError);
  EXPECT_EQ(port, offscreen.get());
  EXPECT_EQ(device, main);
  // This thread has a target set, yet a new thread must start with none. Joining at once makes the
  // thread finish before the offscreen is disposed.
  std::thread([] {
    DrawingPort* other = reinterpret_cast<DrawingPort*>(1);
    EXPECT_EQ(hostops::CurrentDrawingPort(&other), kNoError);
    EXPECT_EQ(other, nullptr);
  }).join();

  offscreen.reset();
  ASSERT_EQ(hostops::CurrentDrawingPort(&port), kNoError);
  EXPECT_EQ(port, nullptr) << "a disposed target is forgotten";
  // A port that was never opened or created by the host. Its address is valid, but the host does
  // not know it and must refuse it, while a null port is accepted as a way to clear the target.
  DrawingPort stranger{};
  EXPECT_EQ(hostops::SetDrawingTarget(&stranger, nullptr), kParamError);
  EXPECT_EQ(hostops::SelectDrawingPort(&stranger), kParamError);
  EXPECT_EQ(hostops::GetDrawingTarget(nullptr, nullptr), kParamError);
  EXPECT_EQ(hostops::SetDrawingTarget(nullptr, nullptr), kNoError);
}

// The caller owns the memory here and the host only tracks the port between OpenDrawingPort and
// CloseDrawingPort. Closing does not free the block, so DisposePointer has to come last.
TEST(DrawingTarget, CallerAllocatedPorts) {
  void* block = hostops::AllocClearedPointer(kDrawingPortRecordSize);
  auto* port = static_cast<DrawingPort*>(block);
  const int64_t before = host::liveDrawingPortCount();
  ASSERT_EQ(hostops::OpenDrawingPort(port), kNoError);
  EXPECT_EQ(hostops::OpenDrawingPort(port), kParamError) << "already open";
  EXPECT_EQ(host::liveDrawingPortCount(), before + 1);
  Rect bounds, display;
  // An opened port has no pixels of its own: it takes its bounds from the display, and its pixel
  // map is null.
  ASSERT_EQ(hostops::GetPortBounds(port, &bounds), kNoError);
  ASSERT_EQ(hostops::GetDisplayBounds(nullptr, &display), kNoError);
  EXPECT_EQ(bounds.right, display.right);
  EXPECT_EQ(hostops::GetPortPixelMap(port), nullptr);
  ASSERT_EQ(hostops::SelectDrawingPort(port), kNoError);
  const Rect r{0, 0, 10, 10};
  EXPECT_EQ(hostops::ClearRectToBackground(&r), kNoError) << "a measuring port has nothing to erase";
  EXPECT_EQ(hostops::DisposeOffscreen(port), kParamError) << "not an offscreen";
  ASSERT_EQ(hostops::CloseDrawingPort(port), kNoError);
  // Closing the port that is still selected must leave no current port, since the caller may free
  // the memory next.
  DrawingPort* current = reinterpret_cast<DrawingPort*>(1);
  hostops::CurrentDrawingPort(&current);
  EXPECT_EQ(current, nullptr);
  EXPECT_EQ(hostops::CloseDrawingPort(port), kParamError);
  EXPECT_EQ(host::liveDrawingPortCount(), before);
  hostops::DisposePointer(block);
}

TEST(PixelMaps, InitDescribesCallerPixels) {
  std::vector<uint8_t> pixels(4 * 6 * 3);
  PixelMap map;
  const Rect bounds{0, 0, 3, 6};
  ASSERT_EQ(hostops::InitPixelMap(&map, kRGB48PixelFormat, &bounds, pixels.data(), 36, nullptr), kNoError);
  EXPECT_EQ(map.pixelSize, 48);
  EXPECT_EQ(map.componentCount, 3);
  EXPECT_EQ(map.componentSize, 16);
  EXPECT_EQ(map.pixelType, kDirectPixelType);
  EXPECT_EQ(map.baseAddress, pixels.data());
  // Three pixels of 6 bytes need 18 bytes, so 35 is refused although it is long enough for a row.
  EXPECT_EQ(hostops::InitPixelMap(&map, kRGB48PixelFormat, &bounds, pixels.data(), 35, nullptr), kParamError);
  EXPECT_EQ(hostops::InitPixelMap(&map, kRGB48PixelFormat, &bounds, nullptr, 36, nullptr), kParamError);
  EXPECT_EQ(hostops::InitPixelMap(&map, fourcc("zzzz"), &bounds, pixels.data(), 36, nullptr), kParamError);
  EXPECT_EQ(hostops::InitPixelMap(nullptr, 32, &bounds, pixels.data(), 36, nullptr), kParamError);
}

}  // namespace
}  // namespace velumar
