// Picture inputs drawn by the host's picture playback: pictures written by
// a peer (raw, packed and palette pixel maps, and a compressed image), and
// small pictures made here for the opcodes and failures that matter.
#include <cstdio>
#include <cstdlib>

#include "tests/export/support.h"

namespace velumar::export_test {
namespace {

template <class Table = HostOperations>
constexpr bool hostPlaysPictures() {
  return requires(const Table& t) { t.DrawPictureInRect; };
}

std::optional<Bytes> runForOutput(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  Bytes out;
  uint8_t buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.insert(out.end(), buffer, buffer + n);
  return pclose(pipe) == 0 ? std::optional<Bytes>(out) : std::nullopt;
}

bool haveImageMagick() { return std::system("command -v convert-im6.q16 >/dev/null 2>&1") == 0; }

// A version 2 picture: frame, header, then `opcodes`, then the end.
Bytes picture(Rect frame, const Bytes& opcodes) {
  Bytes p(40 + opcodes.size() + 2, 0);
  storeU16be(&p[2], static_cast<uint16_t>(frame.top));
  storeU16be(&p[4], static_cast<uint16_t>(frame.left));
  storeU16be(&p[6], static_cast<uint16_t>(frame.bottom));
  storeU16be(&p[8], static_cast<uint16_t>(frame.right));
  storeU16be(&p[10], 0x0011);
  storeU16be(&p[12], 0x02FF);
  storeU16be(&p[14], 0x0C00);
  storeU16be(&p[16], 0xFFFE);
  std::copy(opcodes.begin(), opcodes.end(), p.begin() + 40);
  p.back() = 0xFF;  // the end opcode 0x00FF
  return p;
}

void put16(Bytes& b, uint16_t v) { b.push_back(static_cast<uint8_t>(v >> 8)), b.push_back(static_cast<uint8_t>(v)); }
void putRect(Bytes& b, Rect r) {
  for (int16_t v : {r.top, r.left, r.bottom, r.right}) put16(b, static_cast<uint16_t>(v));
}

// An unpacked BitsRect of a bit map (1 is black): rowBytes below 8 stores
// rows as they are.
Bytes bitMapOpcode(Rect bounds, const Bytes& rows, int16_t mode = 0) {
  Bytes b;
  put16(b, 0x0090);
  put16(b, static_cast<uint16_t>(rows.size() / static_cast<size_t>(bounds.bottom - bounds.top)));
  putRect(b, bounds);
  putRect(b, bounds);
  putRect(b, bounds);
  put16(b, static_cast<uint16_t>(mode));
  b.insert(b.end(), rows.begin(), rows.end());
  return b;
}

Bytes clipOpcode(Rect r) {
  Bytes b;
  put16(b, 0x0001);
  put16(b, 10);
  putRect(b, r);
  return b;
}

class Pictures : public ExportTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hostPlaysPictures()) << "the host's operation table has no picture family";
    ExportTest::SetUp();
  }

  // The standalone export of a picture input: its RGB rows.
  Bytes drawn(const Bytes& pictureBytes, ComponentResult* result) {
    EXPECT_EQ(call(kSetInputPicture, handleOf(pictureBytes)), 0);
    const Bytes bytes = exportToHandle(result);
    return bytes.size() > size_t{kStandaloneHeaderSize} ? Bytes(bytes.begin() + kStandaloneHeaderSize, bytes.end()) : Bytes{};
  }
};

TEST_F(Pictures, PeerPicturesDrawAsThePeerReadsThem) {
  if (!haveImageMagick()) GTEST_SKIP() << "ImageMagick missing";
  const fs::path source = path("source.ppm");
  std::string header = "P6\n29 13\n255\n";
  Bytes ppm(header.begin(), header.end());
  const Bytes rows = rgbRows(29, 13);
  ppm.insert(ppm.end(), rows.begin(), rows.end());
  writeFile(source, ppm);
  struct Case {
    const char* name;
    const char* options;
    int tolerance;
  };
  for (const Case& c : {Case{"direct", "", 0}, Case{"palette", "-colors 16 -type palette", 1},
                        Case{"grey", "-colorspace gray", 0}, Case{"bilevel", "-monochrome", 0}}) {
    const fs::path pict = path(std::string(c.name) + ".pict");
    ASSERT_EQ(std::system(("convert-im6.q16 '" + source.string() + "' " + c.options + " '" + pict.string() + "'").c_str()), 0);
    const auto expected = runForOutput("convert-im6.q16 '" + pict.string() + "' -depth 8 rgb:-");
    ASSERT_TRUE(expected) << c.name;
    const Bytes file = readFile(pict);
    ComponentResult result = -1;
    const Bytes got = drawn(Bytes(file.begin() + 512, file.end()), &result);
    // A palette holds 16-bit colours, which tools bring to 8 bits each
    // their own way (the peer truncates, the host rounds): within 1.
    ASSERT_EQ(got.size(), expected->size()) << c.name;
    for (size_t k = 0; k < got.size(); ++k)
      ASSERT_LE(std::abs(int{got[k]} - int{(*expected)[k]}), c.tolerance) << c.name << " sample " << k;
    EXPECT_EQ(result, 0) << c.name;
  }
}

// Pictures cut short or with bytes changed give an error or draw, and
// never read or write outside what they hold (the sanitizer build checks).
TEST_F(Pictures, DamagedPicturesFailCleanly) {
  if (!haveImageMagick()) GTEST_SKIP() << "ImageMagick missing";
  const fs::path source = path("source.ppm");
  std::string header = "P6\n300 7\n255\n";
  Bytes ppm(header.begin(), header.end());
  const Bytes rows = rgbRows(300, 7);
  ppm.insert(ppm.end(), rows.begin(), rows.end());
  writeFile(source, ppm);
  for (const char* options : {"", "-colors 16 -type palette", "-compress JPEG"}) {
    const fs::path pict = path("damaged.pict");
    ASSERT_EQ(std::system(("convert-im6.q16 '" + source.string() + "' " + options + " '" + pict.string() + "'").c_str()), 0);
    const Bytes file = readFile(pict);
    const Bytes whole(file.begin() + 512, file.end());
    ComponentResult result = 0;
    for (size_t cut = 12; cut < whole.size(); cut += 13) {
      drawn(Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)), &result);
      EXPECT_NE(result, 0) << options << " cut at " << cut;
    }
    for (size_t at = 40; at < whole.size(); at += 11) {
      Bytes changed = whole;
      changed[at] ^= 0xA5;
      drawn(changed, &result);
    }
  }
}

// A compressed image (opcode 0x8200) is drawn by its own decompressor: the
// picture's JPEG data draws as the JPEG file of the same bytes does.
TEST_F(Pictures, CompressedImageOpcode) {
  if (!haveImageMagick()) GTEST_SKIP() << "ImageMagick missing";
  const fs::path source = path("source.ppm");
  std::string header = "P6\n29 13\n255\n";
  Bytes ppm(header.begin(), header.end());
  const Bytes rows = rgbRows(29, 13);
  ppm.insert(ppm.end(), rows.begin(), rows.end());
  writeFile(source, ppm);
  const fs::path pict = path("jpeg.pict");
  ASSERT_EQ(std::system(("convert-im6.q16 '" + source.string() + "' -compress JPEG '" + pict.string() + "'").c_str()), 0);
  const Bytes file = readFile(pict);
  Bytes p(file.begin() + 512, file.end());
  // Keep the compressed image and drop the raw copy the peer writes after it.
  size_t at = 0;
  for (size_t i = 40; i + 6 < p.size(); i += 2)
    if (p[i] == 0x82 && p[i + 1] == 0x00) at = i;
  ASSERT_NE(at, 0u);
  const uint32_t length = loadU32be(&p[at + 2]);
  const size_t end = at + 6 + length;
  ASSERT_LE(end, p.size());
  // The JPEG stream follows the record's 86-byte description.
  const size_t description = at + 6 + 2 + 36 + 4 + 8 + 2 + 8 + 4 + 4;
  const Bytes jpeg(p.begin() + static_cast<long>(description) + 86, p.begin() + static_cast<long>(end));
  p.resize(end + (end & 1));
  p.push_back(0x00);
  p.push_back(0xFF);
  ComponentResult result = -1;
  const Bytes pixels = drawn(p, &result);
  ASSERT_EQ(result, 0);

  // The same data through the host's JPEG importer.
  const fs::path jpegFile = path("data.jpg");
  writeFile(jpegFile, jpeg);
  OSErr err = 0;
  const ComponentInstance importer = host::openImporterForFile(jpegFile.string(), &err);
  ASSERT_NE(importer, 0u) << err;
  ASSERT_EQ(call(kSetInputImporter, importer), 0);
  const Bytes viaImporter = exportToHandle(&result);
  ASSERT_EQ(result, 0);
  EXPECT_TRUE(pixels == Bytes(viaImporter.begin() + kStandaloneHeaderSize, viaImporter.end()));
  EXPECT_EQ(call(kSetInputImporter, ComponentInstance{0}), 0);
  hostapi::CloseComponentInstance(importer);
}

// Small pictures: a bit map, a frame away from the origin, a clip, and the
// pictures the host refuses to play rather than draw wrong.
TEST_F(Pictures, OpcodesAndRefusals) {
  const Rect frame{10, 20, 12, 28};  // 8 x 2
  const Rect bits{10, 20, 12, 28};
  const Bytes checker = {0xAA, 0x55};
  const Bytes white(3, 0xFF), black(3, 0x00);
  auto row = [&](uint8_t pattern) {
    Bytes out;
    for (int x = 0; x < 8; ++x) {
      const Bytes& c = (pattern >> (7 - x)) & 1 ? black : white;
      out.insert(out.end(), c.begin(), c.end());
    }
    return out;
  };
  Bytes expected = row(0xAA);
  const Bytes second = row(0x55);
  expected.insert(expected.end(), second.begin(), second.end());
  ComponentResult result = -1;
  EXPECT_EQ(drawn(picture(frame, bitMapOpcode(bits, checker)), &result), expected);
  EXPECT_EQ(result, 0);

  // Clipped to the left half: the right half stays white.
  Bytes clipped = clipOpcode({10, 20, 12, 24});
  const Bytes opcode = bitMapOpcode(bits, checker);
  clipped.insert(clipped.end(), opcode.begin(), opcode.end());
  Bytes half = expected;
  for (int y = 0; y < 2; ++y)
    for (int x = 4; x < 8; ++x)
      for (int c = 0; c < 3; ++c) half[static_cast<size_t>((y * 8 + x) * 3 + c)] = 0xFF;
  EXPECT_EQ(drawn(picture(frame, clipped), &result), half);
  EXPECT_EQ(result, 0);

  // Comments and state are passed over.
  Bytes annotated = {0x00, 0xA0, 0x00, 0x82, 0x00, 0xA1, 0x00, 0x64, 0x00, 0x03, 'a', 'b', 'c', 0x00,
                     0x00, 0x1E, 0x00, 0x1A, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  annotated.insert(annotated.end(), opcode.begin(), opcode.end());
  EXPECT_EQ(drawn(picture(frame, annotated), &result), expected);
  EXPECT_EQ(result, 0);

  struct Refused {
    const char* what;
    Bytes opcodes;
  };
  const Bytes truncated(opcode.begin(), opcode.end() - 1);
  const Refused refused[] = {
      {"a shape", {0x00, 0x30, 0x00, 0x0A, 0x00, 0x14, 0x00, 0x0B, 0x00, 0x1C}},
      {"a move of the origin", {0x00, 0x0C, 0x00, 0x01, 0x00, 0x01}},
      {"another transfer mode", bitMapOpcode(bits, checker, 1)},
      {"rows cut short", truncated},
      {"a bit map wider than its rows", bitMapOpcode({10, 20, 12, 36}, checker)},
  };
  for (const Refused& r : refused) {
    Bytes p = picture(frame, r.opcodes);
    if (r.opcodes == truncated) p.erase(p.end() - 2, p.end());  // no end either
    drawn(p, &result);
    EXPECT_EQ(result, kCodecDataError) << r.what;
  }
  EXPECT_EQ(call(kSetInputPicture, handleOf({0, 0, 0, 0, 0, 0, 0, 8, 0, 8, 0x12, 0x34})), 0);
  exportToHandle(&result);
  EXPECT_EQ(result, kParamError) << "no version opcode";
}

}  // namespace
}  // namespace velumar::export_test
