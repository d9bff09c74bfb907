/*
 * Frames PNG chunks in two ways: writeChunk knows its data beforehand and sends them straight to a
 * sink, while ChunkBuilder measures what was appended to its writer since construction.
 */
#include "formats/png/png_chunks.h"

#include "formats/png/png_crc.h"
#include "formats/png/png_output.h"

namespace velumar::png {

Status writeChunk(OutputSink& out, OSType type, std::span<const uint8_t> first,
                           std::span<const uint8_t> second) {
  // Added in 64 bits so that the sum cannot wrap where size_t has 32.
  const uint64_t length = uint64_t{first.size()} + second.size();
  if (length > kMaxChunkLength) return badRequest("chunk data longer than a chunk holds");
  uint8_t head[8];
  storeU32be(head, static_cast<uint32_t>(length));
  storeU32be(head + 4, type);
  Crc32 crc;
  crc.update(std::span(head + 4, 4));
  crc.update(first);
  crc.update(second);
  uint8_t tail[4];
  storeU32be(tail, crc.value());
  VELUMAR_TRY(out.write(head));
  VELUMAR_TRY(out.write(first));
  VELUMAR_TRY(out.write(second));
  return out.write(tail);
}

ChunkBuilder::ChunkBuilder(ByteWriter& writer, OSType type) : writer_(writer), lengthAt_(writer.placeholder32()) {
  writer_.u32be(type);
}

Status ChunkBuilder::finish() {
  const std::size_t typeAt = lengthAt_ + 4;
  // With lengthAt_ 100 and a size of 118, typeAt is 104 and the length 10.
  const std::size_t length = writer_.size() - typeAt - 4;
  if (length > kMaxChunkLength) return badRequest("chunk data longer than a chunk holds");
  writer_.patch32be(lengthAt_, static_cast<uint32_t>(length));
  // The CRC runs to the writer's end, so nothing else may be appended before finish().
  writer_.u32be(crc32(std::span(writer_.bytes()).subspan(typeAt)));
  return Status::success();
}

}  // namespace velumar::png
