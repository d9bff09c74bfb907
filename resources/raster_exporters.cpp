// The TGA exporter's settings texts ('STR#' -19114; the BMP exporter's are
// the shared depth names, -19124) and the options dialogs (-19112 "TGA
// Options" and -19123 "BMP Options"), each a depth pop-up with OK and Cancel.
#include "resources/builder.h"
#include "resources/dialog_resources.h"

namespace velumar::rsrc {
namespace {

using namespace velumar::literals;

constexpr int16_t kTgaStrings = -19114;
constexpr int16_t kTgaDialog = -19112;
constexpr int16_t kTgaDepthControl = -19124;
constexpr int16_t kTgaDepthMenu = -19125;

constexpr int16_t kBmpDialog = -19123;
constexpr int16_t kBmpDepthControl = -19132;
constexpr int16_t kBmpDepthMenu = -19133;

// The TGA exporter names its depths from a copy of the shared depth names.
constexpr std::string_view kDepthStrings[] = {
    "Depth: ^0", "Best Depth", "Color",      "Grayscale",  "Black and White",     "4 Grays",            "4 Colors",
    "16 Grays",  "16 Colors",  "256 Grays",  "256 Colors", "Thousands of Colors", "Millions of Colors", "Millions of Colors+",
};

// Menu item 1 is the best depth, item 2 a separator.
constexpr std::string_view kTgaDepthItems[] = {
    "Best Depth", kMenuSeparator, "256 Grays", "256 Colors", "Thousands of Colors", "Millions of Colors", "Millions of Colors+",
};
constexpr std::string_view kBmpDepthItems[] = {
    "Best Depth", kMenuSeparator, "Black and White", "16 Grays", "16 Colors", "256 Grays", "256 Colors", "Millions of Colors",
};

void addDepthDialog(ForkBuilder& fork, int16_t dialog, std::string_view title, int16_t control, int16_t menu,
                    std::span<const std::string_view> items) {
  fork.add("DLOG"_4cc, dialog, dialogResource({80, 120, 180, 420}, title, dialog));
  fork.add("DITL"_4cc, dialog,
           itemList({
               button({65, 214, 85, 284}, "OK"),
               button({65, 130, 85, 200}, "Cancel"),
               controlItem({16, 16, 36, 284}, control),
           }));
  fork.add("CNTL"_4cc, control, popupControl("Depth:", menu));
  fork.add("MENU"_4cc, menu, menuResource(menu, "Depth", items));
}

}  // namespace

VELUMAR_FORK_SOURCE(addRasterExporterResources) {
  fork.add("STR#"_4cc, kTgaStrings, stringList(kDepthStrings));
  addDepthDialog(fork, kTgaDialog, "TGA Options", kTgaDepthControl, kTgaDepthMenu, kTgaDepthItems);
  addDepthDialog(fork, kBmpDialog, "BMP Options", kBmpDepthControl, kBmpDepthMenu, kBmpDepthItems);
}

}  // namespace velumar::rsrc
