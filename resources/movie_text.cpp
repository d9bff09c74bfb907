// The movie text components' resources: the text descriptor keywords
// ('STR#' -19178, shared by the importer and the exporter), the "Text
// Import Settings" dialog (-19180) and the "Text Export Settings" dialog
// (-19178), with their pop-ups.
#include "movie/text/keywords.h"
#include "resources/dialog_resources.h"
#include "resources/ids.h"

namespace velumar::rsrc {
namespace {

using namespace velumar::literals;

// Denominators that follow the "1/" of the export dialog's label, so "30" stands for thirtieths of
// a second. Menu items count from 1: "10" is item 1 and "1000" item 6.
constexpr std::string_view kFractionItems[] = {"10", "30", "60", "100", "600", "1000"};
constexpr std::string_view kSizeItems[] = {"9", "10", "12", "14", "18", "24"};
// The position gives the item number, Left 1 to Default 4, so reordering the names renumbers the
// choices.
constexpr std::string_view kJustifyItems[] = {"Left", "Right", "Center", "Default"};

}  // namespace

// Ids tie the pieces together: a dialog and its item list share one id, a control item names its
// 'CNTL', and a pop-up control names its 'MENU'. Item 11 of the export dialog, for example, leads
// to the fraction control and from there to the fraction menu.
VELUMAR_FORK_SOURCE(addMovieTextResources) {
  // The list keeps the order of kKeywordNames, and strings in an 'STR#' count from 1, so the
  // keyword at index 0 becomes string 1.
  std::vector<std::string_view> keywords(movie::kKeywordNames.begin(), movie::kKeywordNames.end());
  fork.add("STR#"_4cc, ids::kTextDescriptorKeywords, stringList(keywords));

  // Export: the form, the time base of the stamps and their fraction base.
  fork.add("DLOG"_4cc, ids::kTextExportDialog, dialogResource({60, 80, 290, 440}, "Text Export Settings", ids::kTextExportDialog));
  // Items are numbered by position from 1: OK 1, Cancel 2, the form 3 and 4, the time base 7 and
  // 8, the fraction field 10 and its pop-up 11. Rectangles are top, left, bottom, right within the
  // window, which is 230 high and 360 wide (290 - 60, 440 - 80). The user item, 12, encloses items
  // 5 to 11; standing last, it leaves their numbers alone.
  fork.add("DITL"_4cc, ids::kTextExportDialog,
           itemList({
               button({196, 274, 216, 344}, "OK"),
               button({196, 190, 216, 260}, "Cancel"),
               radioButton({14, 16, 32, 340}, "Show Text Only"),
               radioButton({36, 16, 54, 340}, "Show Text, Descriptors, and Time"),
               staticText({64, 16, 80, 200}, "Time Stamps:"),
               staticText({86, 32, 102, 260}, "Show time relative to start of:"),
               radioButton({106, 48, 124, 140}, "Sample"),
               radioButton({106, 150, 124, 240}, "Movie"),
               staticText({136, 32, 152, 250}, "Show fractions of seconds as: 1/"),
               editText({136, 254, 152, 300}, ""),
               controlItem({134, 306, 154, 344}, ids::kTextExportFractionControl),
               userItem({60, 10, 186, 350}),
           }));
  // No title here, because static item 9 already labels the pop-up.
  fork.add("CNTL"_4cc, ids::kTextExportFractionControl, popupControl({}, ids::kTextExportFractionMenu));
  // The menu id goes in twice, as the resource id and inside the menu record; keep the two equal.
  fork.add("MENU"_4cc, ids::kTextExportFractionMenu, menuResource(ids::kTextExportFractionMenu, "Fraction", kFractionItems));

  // Import: text style, colours, track size and display features.
  fork.add("DLOG"_4cc, ids::kTextImportDialog, dialogResource({40, 40, 420, 520}, "Text Import Settings", ids::kTextImportDialog));
  // The trailing numbers are item numbers, so inserting or moving an entry renumbers those after
  // it. User items 27, 28 and 29 enclose the text, auto-size and feature groups, and headings 38
  // to 40 straddle their top edges: "Text:" runs from 4 to 18 across the edge at 10. Labels 32 and
  // 33 come in the reverse order of colour items 15 and 16: the text colour, item 15, has its
  // label in item 33, both at top 120.
  fork.add("DITL"_4cc, ids::kTextImportDialog,
           itemList({
               button({346, 396, 366, 466}, "OK"),                         // 1
               button({346, 312, 366, 382}, "Cancel"),                     // 2
               controlItem({24, 70, 44, 250}, ids::kTextImportFontControl),  // 3
               editText({52, 70, 68, 110}, ""),                            // 4
               controlItem({50, 116, 70, 176}, ids::kTextImportSizeControl),  // 5
               controlItem({80, 70, 100, 200}, ids::kTextImportJustifyControl),  // 6
               checkBox({24, 270, 40, 370}, "Plain"),                      // 7
               checkBox({42, 270, 58, 370}, "Bold"),                       // 8
               checkBox({60, 270, 76, 370}, "Italic"),                     // 9
               checkBox({78, 270, 94, 370}, "Underline"),                  // 10
               checkBox({96, 270, 112, 370}, "Outline").disabled(),        // 11
               checkBox({114, 270, 130, 370}, "Shadow").disabled(),        // 12
               checkBox({132, 270, 148, 370}, "Condense").disabled(),      // 13
               checkBox({150, 270, 166, 370}, "Extend").disabled(),        // 14
               userItem({120, 110, 136, 150}, "text colour"),              // 15
               userItem({144, 110, 160, 150}, "background colour"),        // 16
               radioButton({196, 20, 212, 200}, "Use Best-Fit Height"),    // 17
               radioButton({216, 20, 232, 130}, "Set Height to:"),         // 18
               editText({216, 134, 232, 180}, ""),                         // 19
               radioButton({244, 20, 260, 200}, "Use Best-Fit Width"),     // 20
               radioButton({264, 20, 280, 130}, "Set Width to:"),          // 21
               editText({264, 134, 280, 180}, ""),                         // 22
               checkBox({196, 270, 212, 420}, "Anti-Alias"),               // 23
               checkBox({216, 270, 232, 420}, "Keyed Text"),               // 24
               checkBox({236, 270, 252, 420}, "Drop Shadow"),              // 25
               checkBox({256, 270, 272, 420}, "Don\u2019t Auto Scale"),    // 26
               userItem({10, 10, 176, 470}),                               // 27
               userItem({186, 10, 296, 250}),                              // 28
               userItem({186, 260, 296, 470}),                             // 29
               staticText({216, 186, 232, 240}, "Pixels"),                 // 30
               staticText({264, 186, 280, 240}, "Pixels"),                 // 31
               staticText({144, 20, 160, 106}, "Background Color:"),       // 32
               staticText({120, 20, 136, 106}, "Text Color:"),             // 33
               staticText({26, 20, 42, 66}, "Font:"),                      // 34
               staticText({24, 220, 40, 266}, "Style:"),                   // 35
               staticText({52, 20, 68, 66}, "Size:"),                      // 36
               staticText({82, 20, 98, 66}, "Align:"),                     // 37
               staticText({4, 16, 18, 60}, "Text:"),                       // 38
               staticText({180, 16, 194, 90}, "Auto-Size:"),               // 39
               staticText({180, 266, 194, 380}, "Select Features:"),       // 40
           }));
  // Unlike the size and justification pop-ups, this one is given no menu id, and no font 'MENU' is
  // added for it.
  fork.add("CNTL"_4cc, ids::kTextImportFontControl, fontPopupControl({}));
  fork.add("CNTL"_4cc, ids::kTextImportSizeControl, popupControl({}, ids::kTextImportSizeMenu));
  fork.add("MENU"_4cc, ids::kTextImportSizeMenu, menuResource(ids::kTextImportSizeMenu, "Size", kSizeItems));
  fork.add("CNTL"_4cc, ids::kTextImportJustifyControl, popupControl({}, ids::kTextImportJustifyMenu));
  fork.add("MENU"_4cc, ids::kTextImportJustifyMenu, menuResource(ids::kTextImportJustifyMenu, "Justification", kJustifyItems));
}

}  // namespace velumar::rsrc
