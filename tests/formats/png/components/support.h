// Helpers of the PNG component tests: the host with the plug-in loaded,
// instances and handles released after each test, source pixel maps of
// every format the compressor reads with what their pixels mean as PNG
// samples, and the peer decoders that read our files back.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "host/api.h"
#include "host/app.h"
#include "host/components/registry.h"
#include "tests/formats/png/png_test_support.h"
#include "velumar/bytes.h"
#include "velumar/codec.h"
#include "velumar/imaging.h"

namespace velumar::png::components {

using test::Bytes;

inline constexpr OSType kCompressorType = fourcc("imco");
inline constexpr OSType kPngCodec = fourcc("png ");
inline constexpr OSType kExporterType = fourcc("grex");
inline constexpr OSType kPngExporter = fourcc("PNGf");
inline constexpr OSType kBestFilter = fourcc("bflt");
inline constexpr OSType kAdaptiveFilter = fourcc("aflt");

// A pixel map's pixels in memory we own, with what they stand for in PNG
// terms: per pixel the samples of the PNG colour type at its bit depth
// (palette images: the red, green and blue of the entry).
struct SourceImage {
  OSType format = 0;
  int16_t width = 0;
  int16_t height = 0;
  int32_t rowBytes = 0;
  Bytes pixels;
  Handle colorTable = nullptr;  // indexed formats; released by the fixture
  unsigned pngBitDepth = 8;
  unsigned pngSamples = 1;  // samples per pixel as a decoder expands them (palette: 3)
  bool grey = false;
  std::vector<uint32_t> samples;  // row by row, pngSamples per pixel
};

class PngComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::settings().printMessages = false;
    host::startHost();
    // Every resize of an unpinned handle moves it, so that a stale pointer
    // into one shows.
    host::moveHandlesOnResize(true);
    ASSERT_TRUE(host::findComponent({kCompressorType, kPngCodec})) << "the plug-in registers no PNG compressor";
  }
  void TearDown() override {
    host::moveHandlesOnResize(false);
    for (auto it = instances_.rbegin(); it != instances_.rend(); ++it) hostapi::CloseComponentInstance(*it);
    for (Handle handle : handles_) hostapi::ReleaseHandle(handle);
    instances_.clear();
    handles_.clear();
  }

  ComponentInstance open(OSType type, OSType subtype) {
    ComponentResult result = 0;
    const ComponentInstance instance = host::openInstance(host::findComponent({type, subtype}), &result);
    EXPECT_EQ(result, 0);
    EXPECT_NE(instance, 0u);
    if (instance) instances_.push_back(instance);
    return instance;
  }
  ComponentInstance openCompressor() { return open(kCompressorType, kPngCodec); }
  ComponentInstance openExporter() { return open(kExporterType, kPngExporter); }

  Handle own(Handle handle) {
    if (handle) handles_.push_back(handle);
    return handle;
  }
  Handle newHandle(const Bytes& bytes) {
    Handle handle = nullptr;
    EXPECT_EQ(hostapi::NewHandleFromBytes(bytes.data(), static_cast<int64_t>(bytes.size()), &handle), kNoError);
    return own(handle);
  }
  static Bytes bytesOf(Handle handle) {
    if (!handle) return {};
    return Bytes(*handle, *handle + hostapi::HandleByteCount(handle));
  }

  // A colour table handle of `count` entries.
  Handle newColorTable(const std::vector<RGBColor>& colours) {
    Bytes bytes(static_cast<std::size_t>(kColorTableHeaderSize) + colours.size() * sizeof(ColorSpec));
    ColorTableHeader header{hostapi::NewColorTableSeed(), 0, static_cast<int16_t>(colours.size() - 1)};
    std::memcpy(bytes.data(), &header, sizeof header);
    for (std::size_t i = 0; i < colours.size(); ++i) {
      const ColorSpec spec{static_cast<uint16_t>(i), colours[i].red, colours[i].green, colours[i].blue};
      std::memcpy(bytes.data() + kColorTableHeaderSize + i * sizeof spec, &spec, sizeof spec);
    }
    return newHandle(bytes);
  }

  // Random pixels of a host format; `ramp` makes neighbouring pixels alike
  // so that the filters have something to find.
  SourceImage makeImage(OSType format, int16_t depth, int16_t width, int16_t height, unsigned seed, bool ramp = false) {
    SourceImage image;
    image.format = format;
    image.width = width;
    image.height = height;
    const unsigned pixelBits = format == 24 || format == 32 ? 32
                               : format == kGrey16PixelFormat ? 16
                               : format == kGreyAlpha32PixelFormat ? 32
                               : format == kRGB48PixelFormat ? 48
                               : format == kARGB64PixelFormat ? 64
                               : format > 32 && format <= 40 ? static_cast<unsigned>(format - 32)
                                                             : static_cast<unsigned>(format);
    image.rowBytes = static_cast<int32_t>(((pixelBits * static_cast<unsigned>(width) + 7) / 8 + 5) & ~3u);
    image.pixels.resize(static_cast<std::size_t>(image.rowBytes) * static_cast<std::size_t>(height));
    std::mt19937 random(seed);
    for (auto& byte : image.pixels) byte = static_cast<uint8_t>(random());
    if (ramp) {
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < image.rowBytes; ++x)
          image.pixels[static_cast<std::size_t>(y * image.rowBytes + x)] =
              static_cast<uint8_t>((x * 3 + y * 5 + (x / 7) * (y / 5)) + (random() & 3));
    }

    const bool indexed = format == 1 || format == 2 || format == 4 || format == 8;
    std::vector<RGBColor> palette;
    if (indexed) {
      if (format == 1) {
        palette = {{0xFFFF, 0xFFFF, 0xFFFF}, {0, 0, 0}};
      } else {
        for (unsigned i = 0; i < (1u << format); ++i)
          palette.push_back({static_cast<uint16_t>(random()), static_cast<uint16_t>(random()), static_cast<uint16_t>(random())});
      }
      image.colorTable = newColorTable(palette);
    }

    auto bitsAt = [&](int y, unsigned bitOffset, unsigned bits) {
      const uint8_t* row = image.pixels.data() + static_cast<std::ptrdiff_t>(y) * image.rowBytes;
      uint32_t v = 0;
      for (unsigned b = 0; b < bits; ++b) {
        const unsigned at = bitOffset + b;
        v = (v << 1) | ((row[at / 8] >> (7 - at % 8)) & 1u);
      }
      return v;
    };
    auto byteAt = [&](int y, std::size_t offset) {
      return uint32_t{image.pixels[static_cast<std::size_t>(y * image.rowBytes) + offset]};
    };
    auto wordAt = [&](int y, std::size_t offset) { return (byteAt(y, offset) << 8) | byteAt(y, offset + 1); };

    for (int y = 0; y < height; ++y) {
      for (int xi = 0; xi < width; ++xi) {
        const auto x = static_cast<std::size_t>(xi);
        if (format == 1) {  // the host's 1 is black, PNG grey 0 is
          image.grey = true, image.pngBitDepth = 1, image.pngSamples = 1;
          image.samples.push_back(1 - bitsAt(y, static_cast<unsigned>(x), 1));
        } else if (indexed) {
          image.pngBitDepth = static_cast<unsigned>(format), image.pngSamples = 3;
          const RGBColor& c = palette[bitsAt(y, static_cast<unsigned>(x * format), static_cast<unsigned>(format))];
          image.samples.insert(image.samples.end(), {uint32_t(c.red >> 8), uint32_t(c.green >> 8), uint32_t(c.blue >> 8)});
        } else if (format >= 33 && format <= 40) {
          const unsigned bits = static_cast<unsigned>(format - 32);
          image.grey = true, image.pngBitDepth = bits, image.pngSamples = 1;
          image.samples.push_back(((1u << bits) - 1) - bitsAt(y, static_cast<unsigned>(x * bits), bits));
        } else if (format == 24 || format == 32) {
          const bool alpha = depth == 32;
          image.pngSamples = alpha ? 4 : 3;
          image.samples.insert(image.samples.end(), {byteAt(y, 4 * x + 1), byteAt(y, 4 * x + 2), byteAt(y, 4 * x + 3)});
          if (alpha) image.samples.push_back(byteAt(y, 4 * x));
        } else if (format == kGrey16PixelFormat) {
          image.grey = true, image.pngBitDepth = 16, image.pngSamples = 1;
          image.samples.push_back(wordAt(y, 2 * x));
        } else if (format == kGreyAlpha32PixelFormat) {
          image.grey = true, image.pngBitDepth = 16, image.pngSamples = 2;
          image.samples.insert(image.samples.end(), {wordAt(y, 4 * x + 2), wordAt(y, 4 * x)});
        } else if (format == kRGB48PixelFormat) {
          image.pngBitDepth = 16, image.pngSamples = 3;
          image.samples.insert(image.samples.end(), {wordAt(y, 6 * x), wordAt(y, 6 * x + 2), wordAt(y, 6 * x + 4)});
        } else if (format == kARGB64PixelFormat) {
          image.pngBitDepth = 16, image.pngSamples = 4;
          image.samples.insert(image.samples.end(),
                               {wordAt(y, 8 * x + 2), wordAt(y, 8 * x + 4), wordAt(y, 8 * x + 6), wordAt(y, 8 * x)});
        }
      }
    }
    return image;
  }

  PixelMap pixelMapOf(SourceImage& image) {
    PixelMap map;
    const Rect bounds{0, 0, image.height, image.width};
    EXPECT_EQ(hostapi::InitPixelMap(&map, image.format, &bounds, image.pixels.data(), image.rowBytes, image.colorTable),
              kNoError);
    return map;
  }

  // The compressor's file for a pixel map, through the host's compression
  // with the given compressor instance; the descriptor is left in *descriptor
  // when asked for.
  Bytes compress(const PixelMap& map, int16_t depth, ComponentInstance codec, OSErr* error = nullptr,
                 const FlushRecord* flush = nullptr, int32_t bufferSize = 0, Handle* descriptorOut = nullptr) {
    OSErr ignored = 0;
    OSErr& err = error ? *error : ignored;
    int32_t bound = 0;
    err = hostapi::MaxCompressedByteCount(&map, &map.bounds, depth, kLosslessQuality, kPngCodec, codec, &bound);
    if (err) return {};
    Handle descriptor = own(hostapi::AllocClearedHandle(kImageDescriptorSize));
    Bytes buffer(static_cast<std::size_t>(bufferSize ? bufferSize : bound));
    err = hostapi::CompressPixelMap(&map, &map.bounds, depth, kLosslessQuality, kPngCodec, codec, nullptr, 0,
                                    static_cast<int32_t>(buffer.size()), flush, nullptr, descriptor, buffer.data());
    if (descriptorOut) *descriptorOut = descriptor;
    if (err) return {};
    const auto& d = *reinterpret_cast<const ImageDescriptor*>(*descriptor);
    if (flush) return {};
    EXPECT_LE(d.dataSize, bound);
    buffer.resize(static_cast<std::size_t>(d.dataSize));
    return buffer;
  }

  // A settings container built in the test: the root's children as given.
  struct Atom {
    OSType type;
    Bytes data;
  };
  Handle container(const std::vector<Atom>& atoms, int32_t parent = 0, Handle into = nullptr) {
    Handle c = into;
    if (!c) {
      EXPECT_EQ(hostapi::CreateAtomContainer(&c), kNoError);
      own(c);
    }
    for (const Atom& a : atoms)
      EXPECT_EQ(hostapi::InsertChildAtom(c, parent, a.type, 1, 0, static_cast<int32_t>(a.data.size()),
                                         a.data.empty() ? nullptr : a.data.data(), nullptr),
                kNoError);
    return c;
  }
  static Bytes u32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
  // The data of the first child `type` of `parent`, or nothing.
  static std::optional<Bytes> atomData(Handle c, int32_t parent, OSType type) {
    const int32_t atom = hostapi::ChildAtomByIndex(c, parent, type, 1, nullptr);
    if (!atom) return std::nullopt;
    Bytes data(static_cast<std::size_t>(hostapi::GetAtomDataSize(c, atom)));
    int32_t copied = 0;
    if (!data.empty()) {
      EXPECT_EQ(hostapi::CopyAtomDataOut(c, atom, static_cast<int32_t>(data.size()), data.data(), &copied), kNoError);
    }
    return data;
  }

 private:
  std::vector<ComponentInstance> instances_;
  std::vector<Handle> handles_;
};

// Whether the host's table can make a component's resource file current,
// which the options dialogs need to find their resources.
template <class Table = HostOperations>
constexpr bool hostOpensComponentResources() {
  return requires(const Table& table) { table.OpenComponentResources; };
}

// ---- Peers ------------------------------------------------------------------

inline std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The chunk types of a file in order.
inline std::vector<std::string> chunkTypes(const Bytes& file) {
  std::vector<std::string> types;
  for (const auto& chunk : test::parseChunks(file)) types.push_back(chunk.type);
  return types;
}

inline const test::Chunk* findChunk(const std::vector<test::Chunk>& chunks, const std::string& type) {
  for (const auto& chunk : chunks)
    if (chunk.type == type) return &chunk;
  return nullptr;
}

// libpng's reading of a file (through netpbm's pngtopam), as samples:
// palette images expanded to RGB. pngtopam adds an opaque alpha channel to
// images without one, which is checked and dropped here.
inline test::Pam decodeWithLibpng(const test::TempDir& dir, const Bytes& file) {
  const auto path = dir / "libpng.png";
  test::writeFile(path, file);
  const auto result = test::run("pngtopam -alphapam " + test::quoted(path) + " 2>/dev/null");
  EXPECT_EQ(result.status, 0);
  test::Pam pam = test::parsePam(result.output);
  const auto chunks = test::parseChunks(file);
  const uint8_t colourType = chunks.at(0).data[9];
  if (colourType != 4 && colourType != 6 && pam.depth >= 2) {
    std::vector<uint32_t> colour;
    for (std::size_t i = 0; i < pam.samples.size(); ++i) {
      if (i % pam.depth == pam.depth - 1) EXPECT_EQ(pam.samples[i], pam.maxval) << "alpha of an opaque image";
      else colour.push_back(pam.samples[i]);
    }
    pam.samples = std::move(colour);
    --pam.depth;
  }
  return pam;
}

// Pillow's reading: the mode it chose and the samples of the image
// converted so that palettes are expanded, at 8 bits or (for 16-bit grey,
// which it keeps) 16 bits.
struct PillowImage {
  std::string mode;
  unsigned sampleBytes = 1;
  std::vector<uint32_t> samples;
};

inline PillowImage decodeWithPillow(const test::TempDir& dir, const Bytes& file) {
  const auto path = dir / "pillow.png";
  const auto script = dir / "decode.py";
  test::writeFile(path, file);
  const std::string code =
      "import sys\n"
      "import numpy as np\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1]); im.load(); mode = im.mode\n"
      "if im.mode == 'P': im = im.convert('RGB')\n"
      "elif im.mode == '1': im = im.convert('L')\n"
      "a = np.array(im)\n"
      "if a.dtype != np.uint8: a = a.astype('>u2')\n"
      "sys.stdout.write('%s %d\\n' % (mode, a.dtype.itemsize)); sys.stdout.flush()\n"
      "sys.stdout.buffer.write(a.tobytes())\n";
  test::writeFile(script, Bytes(code.begin(), code.end()));
  const auto result = test::run(std::string(test::kPython) + " " + test::quoted(script) + " " + test::quoted(path));
  EXPECT_EQ(result.status, 0);
  PillowImage image;
  const auto newline = std::find(result.output.begin(), result.output.end(), '\n');
  const std::string header(result.output.begin(), newline);
  const auto space = header.find(' ');
  if (space == std::string::npos) return image;
  image.mode = header.substr(0, space);
  image.sampleBytes = static_cast<unsigned>(std::stoi(header.substr(space + 1)));
  for (auto it = newline + 1; it + (image.sampleBytes - 1) < result.output.end(); it += image.sampleBytes)
    image.samples.push_back(image.sampleBytes == 2 ? (uint32_t(*it) << 8) | *(it + 1) : *it);
  return image;
}

// Item n of a dialog transcript's item states, or none.
template <class ItemStates>
auto itemOf(const ItemStates& items, int16_t n) -> decltype(&items[0]) {
  for (const auto& item : items)
    if (item.number == n) return &item;
  return nullptr;
}

inline bool pngcheckAccepts(const test::TempDir& dir, const Bytes& file, std::string* report = nullptr) {
  const auto path = dir / "check.png";
  test::writeFile(path, file);
  const auto result = test::run("pngcheck -v " + test::quoted(path) + " 2>&1");
  if (report) *report = result.text();
  return result.status == 0;
}

}  // namespace velumar::png::components
