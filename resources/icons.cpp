// Icons. 'ICON' is 32 × 32 pixels, one bit each, rows of four bytes, most
// significant bit leftmost; '#' marks a black pixel.
#include <array>

#include "resources/builder.h"

namespace velumar::rsrc {
namespace {

using namespace velumar::literals;

using IconArt = std::array<std::string_view, 32>;

// Packs each row into one 32-bit word, so the 32 rows give 128 bytes.
std::vector<uint8_t> iconBits(const IconArt& rows) {
  RecordWriter w;
  for (std::string_view row : rows) {
    // The array type fixes the number of rows but not their width. This also catches a row left
    // out of the initialiser, which would be an empty string_view of size 0.
    if (row.size() != 32) throw BuildError("icon rows have 32 pixels");
    uint32_t bits = 0;
    for (char pixel : row) {
      // Stops a stray character from being packed as a white pixel.
      if (pixel != '#' && pixel != '.') throw BuildError("icon pixels are '#' or '.'");
      // The first pixel is shifted furthest and ends in bit 31, the last in bit 0. The disc's top
      // row, 12 dots, 8 marks and 12 dots, gives 0x000FF000.
      bits = (bits << 1) | (pixel == '#' ? 1u : 0u);
    }
    w.u32(bits);
  }
  return w.take();
}

// -19129, the Photo CD decompressor's icon: a disc with its centre hole.
constexpr IconArt kPhotoCDIcon = {
    "................................",
    "............########............",
    ".........###........###.........",
    ".......##..............##.......",
    "......#..................#......",
    ".....#....................#.....",
    "....#......................#....",
    "...#........................#...",
    "...#........................#...",
    "..#..........................#..",
    "..#..........................#..",
    ".#...........######...........#.",
    ".#..........#......#..........#.",
    ".#.........#........#.........#.",
    ".#.........#...##...#.........#.",
    "#..........#..#..#..#..........#",
    "#..........#..#..#..#..........#",
    ".#.........#...##...#.........#.",
    ".#.........#........#.........#.",
    ".#..........#......#..........#.",
    ".#...........######...........#.",
    "..#..........................#..",
    "..#..........................#..",
    "...#........................#...",
    "...#........................#...",
    "....#......................#....",
    ".....#....................#.....",
    "......#..................#......",
    ".......##..............##.......",
    ".........###........###.........",
    "............########............",
    "................................",
};

}  // namespace

// Resource ids are separate for each type, so this 'ICON' can share -19129 with the PNG exporter's
// filter 'MENU'.
VELUMAR_FORK_SOURCE(addIcons) { fork.add("ICON"_4cc, -19129, iconBits(kPhotoCDIcon)); }

}  // namespace velumar::rsrc
