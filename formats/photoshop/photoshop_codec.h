// The Planar RGB codec's instance, shared by its decompressor ('imdc'
// '8BPS') and compressor ('imco' '8BPS') registrations, which one dispatch
// function serves.
#pragma once
#include <cstdint>

#include "formats/common/codec_data_stream.h"
#include "formats/photoshop/psd_planes.h"
#include "framework/dispatch.h"
#include "velumar/codec.h"

namespace velumar::photoshop {

// Per-sequence decoding state, made by the first band and released by the
// last one (or close).
struct DecodeSequence {
  formats::CodecDataStream stream;
  PlaneDecoder decoder;
  OSType outputKind = 0;
};

struct CodecStorage {
  CodecWords words;
  DecodeSequence* sequence;   // owned
  Handle planeBuffer;         // pinned while it exists
  uint32_t planeRows;
  Handle wantedTypes;         // hung on requests by pre-decompress
  Rect neededRows;            // empty: every row
  int16_t width;
  int16_t height;
  int16_t depth;
  int16_t version;
  uint16_t bytesPerSample;
  uint16_t channels;
  OSType outputKind;          // 'rgb ', 'cmyk', 'b16g', 'b32a', 'b48r', 'b64a'
  int32_t idPositions[5];     // layer channels with ids -1, 0, 1, 2, 3; -1 unknown

  void release();
  void endSequence();
};

// Decompressor selectors.
ComponentResult preDecompress(CodecStorage* storage, DecompressRequest* request);
ComponentResult bandDecompress(CodecStorage* storage, DecompressRequest* request);

// Compressor selectors.
ComponentResult maxCompressionSize(CodecStorage* storage, const PixelMap* source, const Rect* rect, int16_t depth, uint32_t quality,
                                   int32_t* size);
ComponentResult preCompress(CodecStorage* storage, CompressRequest* request);
ComponentResult bandCompress(CodecStorage* storage, CompressRequest* request);

}  // namespace velumar::photoshop
