// The JPEG core's header parser: frame fields of peer files, JFIF
// density, EXIF and Adobe segments, and malformed segment structures built
// byte by byte beside a control case.
#include <gtest/gtest.h>

#include "host/codecs/jpeg/jpeg_header.h"
#include "tests/host/codecs/jpeg/jpeg_fixtures.h"

namespace velumar::jpeg {
namespace {

using testing::JpegFixtures;

// Builds streams segment by segment.
struct Stream {
  // The builders return the Stream by reference so that calls chain on a temporary. Read bytes
  // within the same expression or copy it, because a reference to it would dangle once the
  // statement ends.
  std::vector<uint8_t> bytes;

  // SOI is already in place in a new Stream, so the cases that lack it or stop right after it are
  // written as plain byte lists.
  Stream() { raw({0xFF, 0xD8}); }

  // The length field counts its own two bytes but not the marker, and goes high byte first: a
  // 14-byte JFIF payload gives 16, written 0x00 0x10. A payload above 65533 bytes would wrap in
  // the cast and give a false length.
  Stream& segment(uint8_t code, std::vector<uint8_t> payload) {
    const auto length = static_cast<uint16_t>(payload.size() + 2);
    bytes.insert(bytes.end(), {0xFF, code, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return *this;
  }
  // Appends bytes with no marker or length added, which is how the tests place fill bytes, stray
  // bytes and a length field that lies.
  Stream& raw(std::vector<uint8_t> data) {
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
  }
  // The payload is the identifier with its zero, version 1.2, the units, both densities high byte
  // first, and a thumbnail of 0 by 0.
  Stream& jfif(uint8_t units, uint16_t x, uint16_t y) {
    return segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 2, units, uint8_t(x >> 8), uint8_t(x), uint8_t(y >> 8), uint8_t(y), 0, 0});
  }
  // Height is stored before width, the reverse of the argument order. The payload takes 6 bytes
  // plus 3 per component, so three components give 15 bytes and a segment length of 17 (0x11).
  Stream& frame(uint8_t code, uint16_t width, uint16_t height, uint8_t components, uint8_t precision = 8) {
    std::vector<uint8_t> p{precision, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8), uint8_t(width), components};
    // Component ids count from 1. The first component is sampled 2x2 and the others 1x1, which is
    // 4:2:0 for three components, and all use quantisation table 0.
    for (uint8_t i = 0; i < components; ++i) p.insert(p.end(), {uint8_t(i + 1), uint8_t(i == 0 ? 0x22 : 0x11), 0});
    return segment(code, p);
  }
};

Status parse(const std::vector<uint8_t>& bytes, Header* header) { return parseHeader(bytes, header); }

TEST(JpegHeader, PeerFilesReportTheirFrames) {
  struct Case {
    const char* name;
    uint16_t width, height;
    uint8_t components;
    FrameKind frame;
    bool jfif;
  };
  const Case cases[] = {
      {"cjpeg-420.jpg", 61, 37, 3, FrameKind::baseline, true},
      {"cjpeg-progressive.jpg", 61, 37, 3, FrameKind::progressive, true},
      {"cjpeg-grey.jpg", 61, 37, 1, FrameKind::baseline, true},
      {"cjpeg-arithmetic.jpg", 61, 37, 3, FrameKind::arithmeticSequential, true},
      {"cjpeg-1x1.jpg", 1, 1, 3, FrameKind::baseline, true},
      {"im-cmyk.jpg", 61, 37, 4, FrameKind::baseline, false},
  };
  for (const Case& c : cases) {
    const testing::JpegCase* fixture = nullptr;
    for (const auto& j : testing::jpegCases())
      if (std::string(j.name) == c.name) fixture = &j;
    // Must stay fatal: the next line dereferences the pointer, which is still null if no fixture
    // has this name.
    ASSERT_NE(fixture, nullptr) << c.name;
    const auto path = JpegFixtures::get().make(fixture->name, fixture->width, fixture->height, fixture->command);
    Header h;
    ASSERT_EQ(parseHeader(testing::readFile(path), &h), Status::ok) << c.name;
    EXPECT_EQ(h.width, c.width) << c.name;
    EXPECT_EQ(h.height, c.height) << c.name;
    EXPECT_EQ(h.components, c.components) << c.name;
    EXPECT_EQ(h.frame, c.frame) << c.name;
    EXPECT_EQ(h.hasJfif, c.jfif) << c.name;
    // The CMYK case has no JFIF segment, so this also requires 72 when the file states no density.
    EXPECT_EQ(h.horizontalDpi(), 72u) << c.name;
  }
  // ImageMagick's CMYK files carry Adobe's YCCK transform.
  Header cmyk;
  // Takes the file from the fixture folder by name instead of making it, so it relies on the loop
  // above having im-cmyk.jpg in its table.
  ASSERT_EQ(parseHeader(testing::readFile(JpegFixtures::get().folder() / "im-cmyk.jpg"), &cmyk), Status::ok);
  EXPECT_TRUE(cmyk.hasAdobe);
  EXPECT_EQ(cmyk.adobeTransform, kAdobeTransformYCCK);

  // 118 dots per centimetre is 299.72 dots per inch: 300.
  const auto dense = JpegFixtures::get().make("im-density.jpg", 61, 37,
                                              "convert-im6.q16 {in} -units PixelsPerCentimeter -density 118 {out}");
  Header h;
  ASSERT_EQ(parseHeader(testing::readFile(dense), &h), Status::ok);
  EXPECT_EQ(h.densityUnits, kDensityPerCentimetre);
  EXPECT_EQ(h.horizontalDpi(), 300u);
  EXPECT_EQ(h.verticalDpi(), 300u);
}

// The two axes convert separately, so 0 by 96 per inch gives 72 and 96. Results round to the
// nearest whole number: 1 per centimetre is 2.54 and becomes 3.
TEST(JpegHeader, DensityToDotsPerInch) {
  struct Case {
    uint8_t units;
    uint16_t x, y;
    // Wider than the segment's 16-bit densities, because 65535 per centimetre times 2.54 is
    // 166458.9, expected as 166459.
    uint32_t dpiX, dpiY;
  };
  const Case cases[] = {
      {kDensityAspectOnly, 1, 1, 72, 72},    // aspect ratio only
      {kDensityAspectOnly, 2, 1, 72, 72},
      {kDensityPerInch, 300, 150, 300, 150},
      {kDensityPerInch, 0, 96, 72, 96},      // a zero density says nothing
      {kDensityPerCentimetre, 118, 28, 300, 71},  // 299.72 and 71.12
      {kDensityPerCentimetre, 1, 65535, 3, 166459},
      {7, 300, 300, 72, 72},                 // unknown units
  };
  for (const Case& c : cases) {
    Header h;
    // The frame matters only in that a parse needs one to return ok; a stream that ends without it
    // is refused.
    ASSERT_EQ(parse(Stream().jfif(c.units, c.x, c.y).frame(0xC0, 8, 8, 3).bytes, &h), Status::ok);
    EXPECT_TRUE(h.hasJfif);
    EXPECT_EQ(h.horizontalDpi(), c.dpiX) << int(c.units) << " " << c.x;
    EXPECT_EQ(h.verticalDpi(), c.dpiY) << int(c.units) << " " << c.y;
  }
}

TEST(JpegHeader, ApplicationSegmentsAndTolerance) {
  Header h;
  // EXIF, then Adobe, with fill bytes and stray bytes between segments as
  // real files have them; only the first JFIF segment counts.
  const auto bytes = Stream()
                         .jfif(kDensityPerInch, 200, 200)
                         .jfif(kDensityPerInch, 1, 1)
                         .segment(0xE1, {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42})
                         .raw({0x00, 0x12, 0xFF, 0xFF})
                         .segment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 1})
                         .segment(0xFE, {'h', 'i'})
                         .frame(0xC2, 640, 480, 3)
                         .bytes;
  // To reach the Adobe segment the parser has to pass 0x00 0x12 and then take three 0xFF in a row,
  // two of them fill and the third the marker's own, before the code 0xEE.
  ASSERT_EQ(parse(bytes, &h), Status::ok);
  EXPECT_TRUE(h.hasExif);
  EXPECT_TRUE(h.hasAdobe);
  // The transform is the last byte of the 12-byte Adobe payload, after the name, the version and
  // two flag words; here it is 1.
  EXPECT_EQ(h.adobeTransform, kAdobeTransformYCbCr);
  EXPECT_EQ(h.horizontalDpi(), 200u);
  EXPECT_TRUE(h.isProgressive());
  EXPECT_EQ(h.width, 640);
  EXPECT_EQ(h.height, 480);

  // An APP1 that is not EXIF, and short application segments, are skipped.
  ASSERT_EQ(parse(Stream().segment(0xE1, {'h', 't', 't', 'p', ':'}).segment(0xE0, {'J'}).frame(0xC1, 2, 2, 1).bytes, &h),
            Status::ok);
  // h still held the results of the parse above, where EXIF and JFIF were found, so these checks
  // also require parseHeader to clear what an earlier parse left.
  EXPECT_FALSE(h.hasExif);
  EXPECT_FALSE(h.hasJfif);
  // Code 0xC1 is accepted with 8-bit samples; the table in the next test has the same code refused
  // at 12 bits.
  EXPECT_EQ(h.frame, FrameKind::extendedSequential);
}

// The status tells the caller what kind of failure it is: truncated when the bytes run out,
// malformed when they contradict the format, unsupported when they are legal JPEG that this parser
// does not take. Hence height 0, which the format allows with a later DNL segment, is unsupported,
// while width 0 is malformed.
TEST(JpegHeader, BadStructuresAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    Status status;
  };
  // Takes the frame payload as written, so that the component entries can disagree with their
  // count or hold a bad value. The order is precision, height, width, count, then id, sampling and
  // table for each component.
  auto sof = [](std::vector<uint8_t> payload) { return Stream().segment(0xC0, std::move(payload)).bytes; };
  // Where a length disagrees, the numbers show it: the cut frame announces 17 bytes but has only 2
  // of its 15 payload bytes, and the frame with 0xAA has 10 payload bytes where one component
  // needs 9.
  const std::vector<Case> cases = {
      {"control", Stream().frame(0xC0, 61, 37, 3).bytes, Status::ok},
      {"empty", {}, Status::truncated},
      {"SOI only", {0xFF, 0xD8}, Status::truncated},
      {"not SOI", {0xFF, 0xD9, 0xFF, 0xC0}, Status::malformed},
      {"PNG signature", {0x89, 'P', 'N', 'G', 13, 10, 26, 10}, Status::malformed},
      {"cut in a segment's length", {0xFF, 0xD8, 0xFF, 0xE0, 0x00}, Status::truncated},
      {"cut in the frame", {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00}, Status::truncated},
      {"segment past the end", {0xFF, 0xD8, 0xFF, 0xE0, 0x40, 0x00, 'J'}, Status::truncated},
      {"length below 2", Stream().raw({0xFF, 0xE0, 0x00, 0x01}).frame(0xC0, 8, 8, 3).bytes, Status::malformed},
      {"scan before the frame", Stream().segment(0xDA, {1, 1, 0, 0, 63, 0}).bytes, Status::malformed},
      {"EOI before the frame", Stream().raw({0xFF, 0xD9}).bytes, Status::malformed},
      {"second SOI", Stream().raw({0xFF, 0xD8}).frame(0xC0, 8, 8, 3).bytes, Status::malformed},
      {"lossless frame", Stream().frame(0xC3, 8, 8, 3).bytes, Status::unsupported},
      {"hierarchical frame", Stream().frame(0xC5, 8, 8, 3).bytes, Status::unsupported},
      {"12-bit precision", Stream().frame(0xC1, 8, 8, 3, 12).bytes, Status::unsupported},
      {"height left to DNL", Stream().frame(0xC0, 8, 0, 3).bytes, Status::unsupported},
      {"two components", Stream().frame(0xC0, 8, 8, 2).bytes, Status::unsupported},
      {"zero width", Stream().frame(0xC0, 0, 8, 3).bytes, Status::malformed},
      {"no components", sof({8, 0, 8, 0, 8, 0}), Status::malformed},
      {"frame length disagrees", sof({8, 0, 8, 0, 8, 1, 1, 0x11, 0, 0xAA}), Status::malformed},
      {"sampling factor 0", sof({8, 0, 8, 0, 8, 1, 1, 0x01, 0}), Status::malformed},
      {"quantisation table 4", sof({8, 0, 8, 0, 8, 1, 1, 0x11, 4}), Status::malformed},
  };
  for (const Case& c : cases) {
    Header h;
    EXPECT_EQ(parse(c.bytes, &h), c.status) << c.what;
  }
  // Noise after SOI: the marker search gives up rather than scan forever.
  std::vector<uint8_t> noise{0xFF, 0xD8};
  // Resizing keeps SOI and fills the rest, just over 2 MiB, with 0x11, so no 0xFF ever starts a
  // marker. The expected status is malformed, not the truncated of a stream that simply ran out.
  noise.resize((2u << 20) + 10, 0x11);
  Header h;
  EXPECT_EQ(parse(noise, &h), Status::malformed);
  // SOI alone is not enough for the signature; the 0xFF that opens the next marker must follow.
  EXPECT_FALSE(hasJpegSignature(std::vector<uint8_t>{0xFF, 0xD8}));
  EXPECT_TRUE(hasJpegSignature(std::vector<uint8_t>{0xFF, 0xD8, 0xFF}));
}

}  // namespace
}  // namespace velumar::jpeg
