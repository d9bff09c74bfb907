// The Photoshop exporter's options dialog (-19122): OK, Cancel and the
// depth pop-up.
#include "resources/dialog_resources.h"
#include "resources/ids.h"

namespace velumar::rsrc {
namespace {

using namespace velumar::literals;

// Order matters, since items are numbered from 1 and the separator takes a number too: "Best
// Depth" is 1, "256 Grays" is 3.
constexpr std::string_view kDepthItems[] = {
    "Best Depth", kMenuSeparator, "256 Grays", "256 Colors", "Millions of Colors", "Millions of Colors+",
};

}  // namespace

VELUMAR_FORK_SOURCE(addPhotoshopDialogs) {
  fork.add("DLOG"_4cc, ids::kPhotoshopExporterDialog,
           dialogResource({80, 120, 170, 420}, "Photoshop Options", ids::kPhotoshopExporterDialog));
  // Rectangles are relative to the dialog, whose bounds make it 90 high and 300 wide: OK ends at
  // 75 and 284, inside both.
  fork.add("DITL"_4cc, ids::kPhotoshopExporterDialog,
           itemList({
               button({55, 214, 75, 284}, "OK"),
               button({55, 130, 75, 200}, "Cancel"),
               controlItem({16, 16, 36, 284}, ids::kPhotoshopExporterDepthControl),
           }));
  // The initial item defaults to 1, "Best Depth".
  fork.add("CNTL"_4cc, ids::kPhotoshopExporterDepthControl, popupControl("Depth:", ids::kPhotoshopExporterDepthMenu));
  fork.add("MENU"_4cc, ids::kPhotoshopExporterDepthMenu, menuResource(ids::kPhotoshopExporterDepthMenu, "Depth", kDepthItems));
}

}  // namespace velumar::rsrc
