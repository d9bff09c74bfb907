// The PNG exporter's options dialog (-19119) and the PNG compressor's
// (-19117, whose codec items travel apart as 'dito' -19117 so that the
// host's compression dialog can append them to its own).
#include "resources/dialog_resources.h"
#include "resources/ids.h"

namespace velumar::rsrc {
namespace {

using namespace velumar::literals;

constexpr int16_t kExporterDialog = ids::kPngExporterDialog;
constexpr int16_t kExporterDepthControl = ids::kPngExporterDepthControl;
constexpr int16_t kExporterDepthMenu = ids::kPngExporterDepthMenu;
constexpr int16_t kExporterFilterControl = ids::kPngExporterFilterControl;
constexpr int16_t kExporterFilterMenu = ids::kPngExporterFilterMenu;

constexpr int16_t kCodecDialog = ids::kPngCompressorDialog;
constexpr int16_t kCodecFilterControl = ids::kPngCompressorFilterControl;
constexpr int16_t kCodecFilterMenu = ids::kPngCompressorFilterMenu;

// Menu item 1 is the default (best depth, best filter), item 2 a separator.
constexpr std::string_view kDepthItems[] = {
    "Best Depth", kMenuSeparator, "Black and White", "4 Grays", "4 Colors", "16 Grays",
    "16 Colors", "256 Grays", "256 Colors", "Millions of Colors", "Millions of Colors+",
};
constexpr std::string_view kFilterItems[] = {
    "Best", kMenuSeparator, "None", "Sub", "Up", "Average", "Paeth", "Adaptive",
};

// Buttons sit at the bottom right of both dialogs.
constexpr Rect kOkButton(int16_t top) { return {top, 214, static_cast<int16_t>(top + 20), 284}; }
constexpr Rect kCancelButton(int16_t top) { return {top, 130, static_cast<int16_t>(top + 20), 200}; }

}  // namespace

VELUMAR_FORK_SOURCE(addPngDialogs) {
  // Exporter: depth, interlacing and filter.
  fork.add("DLOG"_4cc, kExporterDialog, dialogResource({80, 120, 250, 420}, "PNG Options", kExporterDialog));
  fork.add("DITL"_4cc, kExporterDialog,
           itemList({
               button(kOkButton(135), "OK"),
               button(kCancelButton(135), "Cancel"),
               controlItem({16, 16, 36, 284}, kExporterDepthControl),
               checkBox({48, 16, 66, 200}, "Interlaced"),
               staticText({84, 16, 100, 64}, "Filter"),
               controlItem({82, 70, 102, 284}, kExporterFilterControl),
           }));
  fork.add("CNTL"_4cc, kExporterDepthControl, popupControl("Depth:", kExporterDepthMenu));
  fork.add("CNTL"_4cc, kExporterFilterControl, popupControl({}, kExporterFilterMenu));
  fork.add("MENU"_4cc, kExporterDepthMenu, menuResource(kExporterDepthMenu, "Depth", kDepthItems));
  fork.add("MENU"_4cc, kExporterFilterMenu, menuResource(kExporterFilterMenu, "Filter", kFilterItems));

  // Compressor: OK and Cancel, then the codec items at offset 2. Their
  // rectangles are the dialog's own, for an overlaying append.
  fork.add("DLOG"_4cc, kCodecDialog, dialogResource({80, 120, 200, 420}, "PNG Options", kCodecDialog));
  fork.add("DITL"_4cc, kCodecDialog, itemList({button(kOkButton(85), "OK"), button(kCancelButton(85), "Cancel")}));
  fork.add("dito"_4cc, kCodecDialog,
           itemList({
               checkBox({16, 16, 34, 200}, "Interlaced"),
               controlItem({46, 16, 66, 284}, kCodecFilterControl),
           }));
  fork.add("CNTL"_4cc, kCodecFilterControl, popupControl("Filter:", kCodecFilterMenu));
  fork.add("MENU"_4cc, kCodecFilterMenu, menuResource(kCodecFilterMenu, "Filter", kFilterItems));
}

}  // namespace velumar::rsrc
