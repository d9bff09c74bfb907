// Image descriptors: extensions, colour tables, the stored form.
#include <cstring>

#include "host/memory/memory.h"
#include "support.h"
#include "velumar/bytes.h"

namespace velumar {
namespace {

using test::HandlePtr;

// Every unpinned handle moves whenever it is resized, for the whole test
// program, so that a pointer kept across a resize is caught.
class MovingHandles : public ::testing::Environment {
 public:
  void SetUp() override { host::setMoveHandlesOnResize(true); }
  void TearDown() override { host::setMoveHandlesOnResize(false); }
};
// Initialising this namespace-scope pointer registers the environment before main runs the tests.
// GoogleTest takes ownership of the object and deletes it, so nothing here may free it; the
// pointer itself is not read again.
[[maybe_unused]] ::testing::Environment* const kMovingHandles = ::testing::AddGlobalTestEnvironment(new MovingHandles);

// Builds an 86-byte record in the machine's own byte order with no extensions, so its size field
// equals the handle's length. Most fields get values of their own, which lets the stored-form test
// tell them apart by offset.
HandlePtr newDescriptor() {
  HandlePtr h(hostops::AllocClearedHandle(kImageDescriptorSize));
  ImageDescriptor d{};
  d.size = kImageDescriptorSize;
  d.codecType = fourcc("tiff");
  d.vendor = fourcc("tsly");
  d.version = 3;
  d.spatialQuality = kLosslessQuality;
  d.width = 640;
  d.height = 480;
  d.horizontalResolution = k72dpi;
  // 150.0 in 16.16 fixed point, unlike the 72.0 across, so that exchanging the two resolutions
  // would show.
  d.verticalResolution = 0x00960000;
  d.dataSize = 12345;
  d.frameCount = 1;
  // The name is length-prefixed: a count byte of 4, then the four letters. The zeroed record pads
  // the rest.
  d.name[0] = 4;
  std::memcpy(d.name + 1, "TIFF", 4);
  d.depth = 24;
  d.colorTableId = kNoColorTableId;
  std::memcpy(*h, &d, sizeof d);
  return h;
}

// The vector dies on return, so the handle has to hold its own copy of the bytes. EXPECT is used
// because a fatal ASSERT cannot return from a function that yields a value.
HandlePtr bytesHandle(std::vector<uint8_t> bytes) {
  Handle h = nullptr;
  EXPECT_EQ(hostops::NewHandleFromBytes(bytes.data(), static_cast<int64_t>(bytes.size()), &h), kNoError);
  return HandlePtr(h);
}

// The extension handle is released when this returns, so the descriptor must have taken a copy. A
// failed ASSERT leaves only this helper; the calling test goes on.
void add(Handle descriptor, OSType type, std::vector<uint8_t> data) {
  HandlePtr ext = bytesHandle(std::move(data));
  ASSERT_EQ(hostops::AddDescriptorExtension(descriptor, ext.get(), type), kNoError);
}

// Returns the payload without its header. An extension that is present but empty gives an empty
// vector, which is why absence needs a marker byte; a payload of exactly one 0xEE byte would be
// mistaken for it, so tests must not use one.
std::vector<uint8_t> get(Handle descriptor, OSType type, int32_t index) {
  Handle ext = nullptr;
  const OSErr err = hostops::GetDescriptorExtension(descriptor, &ext, type, index);
  if (err) {
    EXPECT_EQ(ext, nullptr);
    return {0xEE};  // marks "absent"
  }
  // The handle returned belongs to the caller, so it is wrapped here to be released after its
  // bytes are copied out.
  HandlePtr owned(ext);
  return test::handleBytes(ext);
}

// The size is the record's first field, read in native order. Reading through *descriptor at each
// call matters because a resize may have moved the block.
int32_t sizeField(Handle descriptor) {
  int32_t size;
  std::memcpy(&size, *descriptor, 4);
  return size;
}

int32_t count(Handle descriptor, OSType type) {
  // Starts at -1 so that a call which reports success without writing a count cannot pass for
  // zero.
  int32_t n = -1;
  EXPECT_EQ(hostops::CountDescriptorExtensions(descriptor, type, &n), kNoError);
  return n;
}

TEST(Descriptors, ExtensionsByTypeAndIndex) {
  HandlePtr d = newDescriptor();
  add(d.get(), fourcc("cspc"), {'b', '4', '8', 'r'});
  add(d.get(), fourcc("strp"), {0, 0, 0, 16});
  add(d.get(), fourcc("strp"), {0, 0, 0, 32});
  add(d.get(), fourcc("empt"), {});
  // Each extension costs an 8-byte header, length and type, plus its payload: 12 bytes for each of
  // the three with four bytes of data and 8 for the empty one, 130 in total.
  EXPECT_EQ(sizeField(d.get()), 86 + 12 + 12 + 12 + 8);
  EXPECT_EQ(hostops::HandleByteCount(d.get()), sizeField(d.get()));

  EXPECT_EQ(get(d.get(), fourcc("cspc"), 1), (std::vector<uint8_t>{'b', '4', '8', 'r'}));
  // Indexes start at 1 and count only extensions of the given type, so this is the second "strp"
  // although it is third in the chain.
  EXPECT_EQ(get(d.get(), fourcc("strp"), 2), (std::vector<uint8_t>{0, 0, 0, 32}));
  EXPECT_EQ(get(d.get(), fourcc("empt"), 1), std::vector<uint8_t>{});
  EXPECT_EQ(get(d.get(), 0, 3), (std::vector<uint8_t>{0, 0, 0, 32})) << "type 0 walks all extensions";
  EXPECT_EQ(count(d.get(), fourcc("strp")), 2);
  EXPECT_EQ(count(d.get(), 0), 4);
  OSType type = 0;
  // The index here runs over the whole chain regardless of type, so 4 is the last one added.
  ASSERT_EQ(hostops::GetDescriptorExtensionType(d.get(), 4, &type), kNoError);
  EXPECT_EQ(type, fourcc("empt"));

  // Absent ones: an error and no handle.
  for (auto [t, i] : {std::pair{fourcc("strp"), 3}, {fourcc("tile"), 1}, {fourcc("strp"), 0}})
    EXPECT_EQ(get(d.get(), t, i), std::vector<uint8_t>{0xEE});

  // Removal has to close the gap: the second "strp" becomes number 1, and the empty extension
  // behind it must still be reachable.
  ASSERT_EQ(hostops::RemoveDescriptorExtension(d.get(), fourcc("strp"), 1), kNoError);
  EXPECT_EQ(get(d.get(), fourcc("strp"), 1), (std::vector<uint8_t>{0, 0, 0, 32}));
  EXPECT_EQ(get(d.get(), fourcc("empt"), 1), std::vector<uint8_t>{});
  EXPECT_EQ(sizeField(d.get()), 86 + 12 + 12 + 8);
  // One "strp" is left, so index 2 no longer exists; asking to remove it is an error, not a quiet
  // success.
  EXPECT_EQ(hostops::RemoveDescriptorExtension(d.get(), fourcc("strp"), 2), kParamError);

  // The record itself is untouched by all this.
  ImageDescriptor after;
  // Dereferences d afresh, since the adds and the removal above may each have moved the block.
  std::memcpy(&after, *d, sizeof after);
  EXPECT_EQ(after.width, 640);
  EXPECT_EQ(after.depth, 24);
}

TEST(Descriptors, ExtensionDataIsCopied) {
  HandlePtr d = newDescriptor();
  HandlePtr ext = bytesHandle({1, 2, 3});
  ASSERT_EQ(hostops::AddDescriptorExtension(d.get(), ext.get(), fourcc("abcd")), kNoError);
  (*ext)[0] = 9;
  // The source handle's first byte is now 9; reading 1 back proves the descriptor does not share
  // its memory.
  EXPECT_EQ(get(d.get(), fourcc("abcd"), 1), (std::vector<uint8_t>{1, 2, 3}));
  // A zero-filled record (size field 0) has no extensions yet.
  HandlePtr blank(hostops::AllocClearedHandle(kImageDescriptorSize));
  EXPECT_EQ(count(blank.get(), 0), 0);
  ASSERT_EQ(hostops::AddDescriptorExtension(blank.get(), ext.get(), fourcc("abcd")), kNoError);
  // The first add must treat size 0 as a bare 86-byte record and fill the field in. The three
  // payload bytes take 8 + 3 = 11, with no padding to an even length.
  EXPECT_EQ(sizeField(blank.get()), 86 + 11);
}

TEST(Descriptors, ColourTableTravelsWithTheDescriptor) {
  HandlePtr d = newDescriptor();
  const std::vector<ColorSpec> entries = {{0x8000, 0xFFFF, 0, 0}, {0x8000, 0, 0x1234, 0xFFFF}, {0x8000, 1, 2, 3}};
  std::vector<uint8_t> bytes(8 + 8 * entries.size());
  // The last header field is the entry count less one, so 2 announces three entries. The 8-byte
  // header and three 8-byte entries make 32 bytes.
  const ColorTableHeader header{4321, 0x8000, 2};
  std::memcpy(bytes.data(), &header, 8);
  std::memcpy(bytes.data() + 8, entries.data(), 8 * entries.size());
  HandlePtr table = bytesHandle(bytes);
  ASSERT_EQ(hostops::SetDescriptorColorTable(d.get(), table.get()), kNoError);
  ASSERT_EQ(hostops::SetDescriptorColorTable(d.get(), table.get()), kNoError);  // replaces, does not pile up
  EXPECT_EQ(count(d.get(), kColorTableExtension), 1);
  // Stored big-endian inside the descriptor.
  const std::vector<uint8_t> stored = get(d.get(), kColorTableExtension, 1);
  ASSERT_EQ(stored.size(), bytes.size());
  EXPECT_EQ(loadU32be(stored.data()), 4321u);
  // Skips the header (8), the first entry (8) and two 16-bit fields of the second entry (4),
  // landing on its third field, 0x1234.
  EXPECT_EQ(loadU16be(stored.data() + 8 + 8 + 4), 0x1234);

  Handle out = nullptr;
  ASSERT_EQ(hostops::GetDescriptorColorTable(d.get(), &out), kNoError);
  HandlePtr copy(out);
  // Reading the table back undoes the big-endian storage, so the caller gets the same native bytes
  // that were attached.
  EXPECT_EQ(test::handleBytes(copy.get()), bytes);
  ImageDescriptor after;
  std::memcpy(&after, *d, sizeof after);
  // Attaching a table leaves the id field alone; the extension by itself is enough for the lookup
  // to succeed.
  EXPECT_EQ(after.colorTableId, kNoColorTableId);

  // Without an attached table a standard id resolves; -1 gives an error.
  HandlePtr grey = newDescriptor();
  int16_t id = kGrey8BitTableId;
  // Patches the one field in place through its offset, leaving the rest of the record as
  // newDescriptor made it.
  std::memcpy(*grey + offsetof(ImageDescriptor, colorTableId), &id, 2);
  ASSERT_EQ(hostops::GetDescriptorColorTable(grey.get(), &out), kNoError);
  HandlePtr greyTable(out);
  EXPECT_EQ(hostops::HandleByteCount(greyTable.get()), 8 + 8 * 256);
  HandlePtr none = newDescriptor();
  EXPECT_EQ(hostops::GetDescriptorColorTable(none.get(), &out), kParamError);
  // Before the failing call this variable still held the grey table, so null shows that the call
  // clears its output on error. The table itself remains owned by greyTable.
  EXPECT_EQ(out, nullptr);

  // Two bytes follow the 8-byte header, too few for even a single 8-byte entry.
  HandlePtr shortTable = bytesHandle({0, 0, 0, 1, 0, 0, 0, 5, 0, 0});  // says 6 entries, holds none
  EXPECT_EQ(hostops::SetDescriptorColorTable(d.get(), shortTable.get()), kParamError);
}

TEST(Descriptors, StoredFormIsBigEndianAndRoundTrips) {
  HandlePtr d = newDescriptor();
  add(d.get(), fourcc("cspc"), {'b', '6', '4', 'a'});
  Handle out = nullptr;
  ASSERT_EQ(hostops::StoreDescriptor(d.get(), &out), kNoError);
  HandlePtr stored(out);
  const std::vector<uint8_t> b = test::handleBytes(stored.get());
  // The offsets below are written as plain numbers on purpose: they pin the stored layout
  // independently of the struct's declaration.
  ASSERT_EQ(b.size(), 86u + 12u);
  EXPECT_EQ(loadU32be(&b[0]), 98u);
  EXPECT_EQ(loadU32be(&b[4]), fourcc("tiff"));
  EXPECT_EQ(loadU16be(&b[16]), 3);
  EXPECT_EQ(loadU32be(&b[20]), fourcc("tsly"));
  // The value of kLosslessQuality, which newDescriptor puts in the spatial quality field.
  EXPECT_EQ(loadU32be(&b[28]), 0x400u);
  EXPECT_EQ(loadU16be(&b[32]), 640);
  EXPECT_EQ(loadU16be(&b[34]), 480);
  EXPECT_EQ(loadU32be(&b[36]), 0x00480000u);
  EXPECT_EQ(loadU32be(&b[40]), 0x00960000u);
  EXPECT_EQ(loadU32be(&b[44]), 12345u);
  EXPECT_EQ(loadU16be(&b[48]), 1);
  EXPECT_EQ(b[50], 4);
  EXPECT_EQ(std::memcmp(&b[51], "TIFF", 4), 0);
  EXPECT_EQ(loadU16be(&b[82]), 24);
  // An id of -1 as sixteen bits.
  EXPECT_EQ(loadU16be(&b[84]), 0xFFFF);
  // An extension's length includes its own 8-byte header: 8 + 4 = 12. The first one begins at
  // offset 86, straight after the record.
  EXPECT_EQ(loadU32be(&b[86]), 12u);
  EXPECT_EQ(loadU32be(&b[90]), fourcc("cspc"));
  // The payload comes out in the order it was added; only the length and type around it depend on
  // byte order.
  EXPECT_EQ(std::memcmp(&b[94], "b64a", 4), 0);

  ASSERT_EQ(hostops::LoadStoredDescriptor(b.data(), static_cast<int64_t>(b.size()), &out), kNoError);
  HandlePtr loaded(out);
  // Compares whole handles, extension included, so a field the load failed to convert back would
  // be caught even if it has no check above.
  EXPECT_EQ(test::handleBytes(loaded.get()), test::handleBytes(d.get()));

  // The in-place swaps agree with the stored form.
  std::vector<uint8_t> copy = b;
  // The swap takes a pointer and no length, so it must rely on the record's own size field; the
  // buffer has to be as long as that field says.
  ASSERT_EQ(hostops::SwapDescriptorToNative(copy.data()), kNoError);
  EXPECT_EQ(copy, test::handleBytes(d.get()));
  ASSERT_EQ(hostops::SwapDescriptorToBigEndian(copy.data()), kNoError);
  EXPECT_EQ(copy, b);
}

TEST(Descriptors, MalformedStoredFormsAreBadData) {
  HandlePtr d = newDescriptor();
  add(d.get(), fourcc("cspc"), {'b', '6', '4', 'a'});
  Handle out = nullptr;
  ASSERT_EQ(hostops::StoreDescriptor(d.get(), &out), kNoError);
  HandlePtr stored(out);
  const std::vector<uint8_t> good = test::handleBytes(stored.get());

  // The count is passed apart from the vector so that a case can claim fewer bytes than it holds.
  auto load = [](std::vector<uint8_t> bytes, int64_t count) {
    // Starts as a junk non-null value: a failing load has to overwrite it with null, or the check
    // below fails and HandlePtr would be given a bogus handle to release.
    Handle h = reinterpret_cast<Handle>(1);
    const OSErr err = hostops::LoadStoredDescriptor(bytes.data(), count, &h);
    HandlePtr owned(h);
    if (err) {
      EXPECT_EQ(h, nullptr);
    }
    return err;
  };
  EXPECT_EQ(load(good, static_cast<int64_t>(good.size()) - 1), kCodecDataError) << "size field past the data";
  // Less than the 86-byte fixed record, so the load must fail before it reaches any extension.
  EXPECT_EQ(load(good, 50), kCodecDataError);
  auto badLength = good;
  // The record ends at 98 and the extension starts at 86, so a length of 13 would end at 99, one
  // byte too far.
  storeU32be(&badLength[86], 13);  // extension runs past the record
  EXPECT_EQ(load(badLength, static_cast<int64_t>(badLength.size())), kCodecDataError);
  auto tinyLength = good;
  storeU32be(&tinyLength[86], 4);  // shorter than its own header
  EXPECT_EQ(load(tinyLength, static_cast<int64_t>(tinyLength.size())), kCodecDataError);
  auto smallRecord = good;
  // Below the 86 bytes of the fixed part, so the field cannot be right even though enough data is
  // supplied.
  storeU32be(&smallRecord[0], 80);
  EXPECT_EQ(load(smallRecord, static_cast<int64_t>(smallRecord.size())), kCodecDataError);
  auto longer = good;
  longer.push_back(0xAB);  // bytes after the record are not read
  EXPECT_EQ(load(longer, static_cast<int64_t>(longer.size())), kNoError);

  auto swapped = badLength;
  // The same damage is reported as a parameter error here, while loading calls it bad codec data.
  // The comparison that follows also catches a swap that turns some fields before it meets the bad
  // length.
  EXPECT_EQ(hostops::SwapDescriptorToNative(swapped.data()), kParamError);
  EXPECT_EQ(swapped, badLength) << "a refused swap changes nothing";
}

// A change that runs out of memory leaves the descriptor as it was.
TEST(Descriptors, FailedChangesLeaveTheDescriptorWhole) {
  HandlePtr d = newDescriptor();
  add(d.get(), fourcc("cspc"), {'b', '4', '8', 'r'});
  HandlePtr grey(hostops::GetGreyColorTable(kGrey4BitTableId)), ext = bytesHandle({1, 2, 3, 4, 5});
  ASSERT_EQ(hostops::SetDescriptorColorTable(d.get(), grey.get()), kNoError);
  HandlePtr grey8(hostops::GetGreyColorTable(kGrey8BitTableId));
  // Runs one change again and again, allowing one more allocation each round, so that each
  // allocation it makes gets its turn to fail. The loop ends at the first success, so the change
  // is applied once.
  auto attempt = [&](const char* what, auto change) {
    for (int64_t budget = 0;; ++budget) {
      SCOPED_TRACE(std::string(what) + " after " + std::to_string(budget));
      // Taken before failures are armed, so copying the bytes does not use up the budget.
      const std::vector<uint8_t> before = test::handleBytes(d.get());
      host::failAllocationAfter(budget);
      const OSErr err = change();
      // Must be switched off before the checks, which may allocate themselves.
      host::failAllocationAfter(-1);
      if (err == kNoError) break;
      EXPECT_EQ(err, kMemoryFullError);
      EXPECT_EQ(test::handleBytes(d.get()), before);
      // Stops a change that keeps failing from looping for ever.
      ASSERT_LT(budget, 10);
    }
    EXPECT_EQ(count(d.get(), kColorTableExtension), 1);
    EXPECT_EQ(get(d.get(), fourcc("cspc"), 1), (std::vector<uint8_t>{'b', '4', '8', 'r'}));
  };
  attempt("set table", [&] { return hostops::SetDescriptorColorTable(d.get(), grey8.get()); });
  attempt("add", [&] { return hostops::AddDescriptorExtension(d.get(), ext.get(), fourcc("more")); });
  // Removing needs no memory: even a refused shrink leaves a whole descriptor.
  host::failAllocationAfter(0);
  EXPECT_EQ(hostops::RemoveDescriptorExtension(d.get(), fourcc("more"), 1), kNoError);
  host::failAllocationAfter(-1);
  // The "cspc" extension and the colour table remain.
  EXPECT_EQ(count(d.get(), 0), 2);
  Handle table = nullptr;
  ASSERT_EQ(hostops::GetDescriptorColorTable(d.get(), &table), kNoError);
  HandlePtr owned(table);
  // The table is the 8-bit one, so the replacement took effect once memory allowed it, and the
  // later add and removal left it alone.
  EXPECT_EQ(test::handleBytes(table), test::handleBytes(grey8.get()));
}

TEST(Descriptors, BadParameters) {
  HandlePtr d = newDescriptor();
  HandlePtr ext = bytesHandle({1});
  HandlePtr tooShort(hostops::AllocClearedHandle(40));
  uint8_t* notAHandleBlock = nullptr;
  // Has the type of a handle but is just the address of a local pointer, so the operations must
  // recognise it as none of theirs instead of following it.
  Handle stranger = &notAHandleBlock;
  Handle out = nullptr;
  int32_t n = 0;
  EXPECT_EQ(hostops::AddDescriptorExtension(nullptr, ext.get(), fourcc("abcd")), kParamError);
  EXPECT_EQ(hostops::AddDescriptorExtension(d.get(), nullptr, fourcc("abcd")), kParamError);
  // Type 0 means "any type" when counting and looking up, so it cannot be the type of a real
  // extension.
  EXPECT_EQ(hostops::AddDescriptorExtension(d.get(), ext.get(), 0), kParamError);
  EXPECT_EQ(hostops::AddDescriptorExtension(tooShort.get(), ext.get(), fourcc("abcd")), kParamError);
  EXPECT_EQ(hostops::AddDescriptorExtension(stranger, ext.get(), fourcc("abcd")), kParamError);
  EXPECT_EQ(hostops::GetDescriptorExtension(d.get(), nullptr, fourcc("abcd"), 1), kParamError);
  EXPECT_EQ(hostops::GetDescriptorExtension(stranger, &out, fourcc("abcd"), 1), kParamError);
  EXPECT_EQ(hostops::CountDescriptorExtensions(nullptr, 0, &n), kParamError);
  EXPECT_EQ(hostops::SetDescriptorColorTable(d.get(), nullptr), kParamError);
  EXPECT_EQ(hostops::StoreDescriptor(nullptr, &out), kParamError);
  EXPECT_EQ(hostops::LoadStoredDescriptor(nullptr, 100, &out), kParamError);
  EXPECT_EQ(hostops::SwapDescriptorToNative(nullptr), kParamError);
  EXPECT_EQ(hostops::DescriptorForPixelMap(nullptr, &out), kParamError);

  // A chain broken inside the handle is refused by every operation.
  const uint32_t broken = 200;
  add(d.get(), fourcc("abcd"), {1, 2, 3, 4});
  // The adds above were refused, so this extension is the first and its length sits at offset 86.
  // A length of 200 runs well past the 98-byte handle.
  std::memcpy(*d + 86, &broken, 4);
  EXPECT_EQ(hostops::CountDescriptorExtensions(d.get(), 0, &n), kParamError);
  EXPECT_EQ(hostops::AddDescriptorExtension(d.get(), ext.get(), fourcc("abcd")), kParamError);
}

TEST(Descriptors, DescribePixelMaps) {
  // Depth describes the kind of pixel, not its storage size: 48-bit RGB reports 24 and 64-bit ARGB
  // 32, with the exact format kept in an extension. Grey reports 40, that is 32 + 8, and an 8-bit
  // map moves from 8 to 40 when its table is grey.
  struct Case {
    OSType format;
    bool greyTable;
    int16_t depth;
    OSType cspc;  // 0: none
    bool table;
  } cases[] = {
      {8, false, 8, 0, true},          {8, true, 40, 0, true},
      {40, false, 40, 0, true},        {1, false, 1, 0, true},
      {32, false, 32, 0, false},       {24, false, 24, 0, false},
      {16, false, 16, 0, false},       {kL565PixelFormat, false, 16, kL565PixelFormat, false},
      {kGrey16PixelFormat, false, 40, kGrey16PixelFormat, false},
      {kRGB48PixelFormat, false, 24, kRGB48PixelFormat, false},
      {kARGB64PixelFormat, false, 32, kARGB64PixelFormat, false},
      {kCMYKPixelFormat, false, 24, kCMYKPixelFormat, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fourccText(c.format));
    HandlePtr grey(c.greyTable ? hostops::GetGreyColorTable(kGrey8BitTableId) : nullptr);
    // The order is top, left, bottom, right, so the width is 70 - 20 = 50 and the height 40 - 10 =
    // 30.
    const Rect bounds{10, 20, 40, 70};
    test::OffscreenPtr offscreen = test::makeOffscreen(c.format, bounds, grey.get());
    ASSERT_TRUE(offscreen);
    PixelMap& map = test::mapOf(offscreen);
    // 300.0 in 16.16. Only the horizontal value changes, so the 72 dpi expected vertically shows
    // that the two are copied separately.
    map.horizontalResolution = 0x012C0000;
    Handle out = nullptr;
    ASSERT_EQ(hostops::DescriptorForPixelMap(&map, &out), kNoError);
    HandlePtr d(out);
    ImageDescriptor desc;
    std::memcpy(&desc, *d, sizeof desc);
    EXPECT_EQ(desc.codecType, kRawCodecType);
    EXPECT_EQ(desc.width, 50);
    EXPECT_EQ(desc.height, 30);
    EXPECT_EQ(desc.depth, c.depth);
    EXPECT_EQ(desc.horizontalResolution, 0x012C0000);
    EXPECT_EQ(desc.verticalResolution, k72dpi);
    EXPECT_EQ(desc.frameCount, 1);
    EXPECT_EQ(desc.size, hostops::HandleByteCount(d.get()));
    EXPECT_EQ(count(d.get(), kColorTableExtension), c.table ? 1 : 0);
    const std::vector<uint8_t> cspc = get(d.get(), kPixelFormatExtension, 1);
    if (c.cspc) {
      ASSERT_EQ(cspc.size(), 4u);
      // The payload is big-endian even inside a native descriptor, hence the explicit load.
      EXPECT_EQ(loadU32be(cspc.data()), c.cspc);
    } else {
      EXPECT_EQ(cspc, std::vector<uint8_t>{0xEE});
    }
  }
}

}  // namespace
}  // namespace velumar
