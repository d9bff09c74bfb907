// The directories of a written TIFF file: the main image's (IFD0), the EXIF
// and GPS directories from metadata items, and a thumbnail directory (IFD1),
// built into a TiffFileWriter and laid out. The same builder, without the
// image structure entries, makes the EXIF block a JPEG file carries in its
// APP1 segment.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/tiff/metadata.h"
#include "formats/tiff/writer.h"
#include "velumar/imaging.h"

namespace velumar::tiff {


struct ThumbnailInput {
  std::span<const uint8_t> pixels;  // uncompressed: rows of R, G, B bytes
  uint32_t width = 0, height = 0, rowBytes = 0;
  std::span<const uint8_t> jpeg;    // or a complete JPEG stream
};

struct DirectoryInput {
  bool exifBlock = false;           // only the resolution, text and metadata entries
  uint32_t width = 0, height = 0;
  uint32_t depth = 0;               // writing depth (pixelLayoutFor)
  uint16_t compression = kCompressionPackBits;
  uint32_t hRes = 72u << 16, vRes = 72u << 16;  // 16.16 fixed, dots per inch
  std::span<const RGBColor> colours;            // palette images
  std::span<const uint8_t> profile;             // ICC profile
  std::span<const MetadataItem> metadata;       // items as the importer stores them
  bool exif = false;                            // EXIF and GPS directories, JPEG thumbnail
  ThumbnailInput thumbnail;
  std::string_view software = "Velumar";
  std::string_view dateTime;                    // "YYYY:MM:DD HH:MM:SS"
};

struct ImageDirectories {
  PixelLayout pixels;
  StripLayout strips;
  uint16_t compression = kCompressionNone;  // 16-bit samples are always written uncompressed
  bool associatedAlpha = false;             // ExtraSamples 1: samples premultiplied as written
  DirectoryId ifd0 = kNoDirectory, exif = kNoDirectory, gps = kNoDirectory, thumbnail = kNoDirectory;
};

// Builds and lays out the directories, appending the thumbnail block.
Status buildDirectories(TiffFileWriter& writer, const DirectoryInput& input, ImageDirectories& built);

// The EXIF block: header and directories with no image data, in `order`.
Status buildExifBlock(const DirectoryInput& input, ByteOrder order, std::vector<uint8_t>& out);

// Room header, directories, values and thumbnail can take.
uint64_t headerEstimate(const DirectoryInput& input);

// "Velumar", and when the host's version word is known a space and its
// text (major.minor[.revision][stage letter and release]).
std::string softwareText(bool haveVersion, uint32_t versionWord);

// "YYYY:MM:DD HH:MM:SS" for a broken-down local time.
std::string dateTimeText(int year, int month, int day, int hour, int minute, int second);

}  // namespace velumar::tiff
