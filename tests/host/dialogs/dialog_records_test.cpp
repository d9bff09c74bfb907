// The dialog resource formats: what the builder writes, byte for byte, is
// what the host reads, and bytes that break the format are refused.
#include "host/dialogs/dialog_records.h"

#include <gtest/gtest.h>

#include <functional>

#include "resources/dialog_resources.h"
#include "tests/resources/byte_text.h"

namespace velumar::host {
namespace {

using namespace velumar::rsrc;
using velumar::testing::hex;

// The expected bytes are spelled out field by field, so a change in the order or width of a field
// shows here even when builder and parser change together.
TEST(DialogResourceFormat, BuilderWritesTheDocumentedBytes) {
  // Ids are signed 16-bit numbers, high byte first: -2 is stored as fffe. The title follows as a
  // length byte and its characters.
  EXPECT_EQ(dialogResource({1, 2, 3, 4}, "Hi", -2, dialog_resource::kDialogVisible),
            hex("0001 0002 0003 0004  fffe  0001  02 4869").get());
  // disabled() turns the byte after the kind from 01 to 00. A control item carries its CNTL id,
  // -19130 as b546, and an empty text.
  EXPECT_EQ(itemList({checkBox({1, 2, 3, 4}, "A"), controlItem({5, 6, 7, 8}, -19130).disabled()}),
            hex("0002"
                "02 01 0001 0002 0003 0004 0000 01 41"
                "06 00 0005 0006 0007 0008 b546 00")
                .get());
  // The call takes minimum, maximum, value, but the bytes hold the value first, then minimum and
  // maximum: 0007, fffb, 0064.
  EXPECT_EQ(sliderControl(-5, 100, 7, "Q"), hex("0005 0007 fffb 0064 0000 01 51").get());
  // A pop-up is written with 1 for value, minimum and maximum; the real maximum is the length of
  // its menu, set when the dialog is built.
  EXPECT_EQ(popupControl("F:", -19127), hex("0004 0001 0001 0001 b549 02 463a").get());
  EXPECT_EQ(menuResource(-19127, "M", {"a", kMenuSeparator}), hex("b549 01 4d 0002 01 61 01 2d").get());
}

TEST(DialogResourceFormat, ReadsBackEveryField) {
  auto dialog = parseDialogTemplate(dialogResource({10, 20, 110, 320}, "PNG Options", -19119));
  ASSERT_TRUE(dialog) << dialog.message();
  EXPECT_EQ(dialog->bounds.bottom, 110);
  EXPECT_EQ(dialog->bounds.right, 320);
  EXPECT_EQ(dialog->itemListId, -19119);
  EXPECT_EQ(dialog->flags, 0);
  EXPECT_EQ(dialog->title, "PNG Options");

  // An empty rectangle is allowed, as the user item shows; an inverted one is refused in the tests
  // below.
  auto items = parseItemList(itemList({button({1, 2, 3, 4}, "OK"), editText({5, 6, 7, 8}, "32000").disabled(),
                                       controlItem({9, 10, 11, 12}, 7), userItem({0, 0, 0, 0})}));
  ASSERT_TRUE(items) << items.message();
  ASSERT_EQ(items->size(), 4u);
  EXPECT_EQ((*items)[0].kind, kButtonItem);
  EXPECT_TRUE((*items)[0].enabled);
  EXPECT_EQ((*items)[0].text, "OK");
  EXPECT_EQ((*items)[1].kind, kEditTextItem);
  EXPECT_FALSE((*items)[1].enabled);
  EXPECT_EQ((*items)[1].rect.left, 6);
  EXPECT_EQ((*items)[2].controlId, 7);
  EXPECT_EQ((*items)[3].kind, kUserItem);

  auto control = parseControlTemplate(sliderControl(0, 1024, 512, "Quality"));
  ASSERT_TRUE(control) << control.message();
  EXPECT_EQ(control->kind, kSliderControl);
  EXPECT_EQ(control->value, 512);
  EXPECT_EQ(control->maximum, 1024);
  EXPECT_EQ(control->title, "Quality");

  // The id is given twice, in the bytes and to the parser, which compares them.
  auto menu = parseMenuTemplate(menuResource(-19131, "Depth", {"Best Depth", kMenuSeparator, "256 Grays"}), -19131);
  ASSERT_TRUE(menu) << menu.message();
  EXPECT_EQ(menu->title, "Depth");
  EXPECT_EQ(menu->items, (std::vector<std::string>{"Best Depth", "-", "256 Grays"}));
}

// Cutting a resource anywhere short of its end is refused.
TEST(DialogResourceFormat, EveryTruncationIsRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::function<bool(std::span<const uint8_t>)> parses;
  };
  const Case cases[] = {
      {"DLOG", dialogResource({1, 2, 3, 4}, "Title", 5), [](auto b) { return parseDialogTemplate(b).ok(); }},
      {"DITL", itemList({button({1, 2, 3, 4}, "OK"), staticText({1, 2, 3, 4}, "text")}),
       [](auto b) { return parseItemList(b).ok(); }},
      {"CNTL", popupControl("Filter:", 3), [](auto b) { return parseControlTemplate(b).ok(); }},
      {"MENU", menuResource(9, "Menu", {"one", "two"}), [](auto b) { return parseMenuTemplate(b, 9).ok(); }},
  };
  for (const Case& c : cases) {
    // The whole resource must parse first, or the refusals that follow would prove nothing.
    ASSERT_TRUE(c.parses(c.bytes)) << c.name;
    // Runs from the empty span to one byte short of the end; the message names the length that was
    // wrongly accepted.
    for (std::size_t n = 0; n < c.bytes.size(); ++n) {
      EXPECT_FALSE(c.parses(std::span<const uint8_t>(c.bytes).first(n))) << c.name << " cut to " << n << " bytes";
    }
  }
}

TEST(DialogResourceFormat, RefusesBytesThatBreakTheFormat) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::function<Parsed<bool>(std::span<const uint8_t>)> parse;
    RecordError error;
  };
  // The parsers return different types, so each is wrapped to give a plain yes or a failure with
  // its error and message kept, and one table can hold them all.
  auto dlog = [](auto b) {
    auto p = parseDialogTemplate(b);
    return p ? Parsed<bool>(true) : Parsed<bool>::failure(p.error(), p.message());
  };
  auto ditl = [](auto b) {
    auto p = parseItemList(b);
    return p ? Parsed<bool>(true) : Parsed<bool>::failure(p.error(), p.message());
  };
  auto cntl = [](auto b) {
    auto p = parseControlTemplate(b);
    return p ? Parsed<bool>(true) : Parsed<bool>::failure(p.error(), p.message());
  };
  // Expects id 9, which is why the good menu headers below begin with 0009.
  auto menu = [](auto b) {
    auto p = parseMenuTemplate(b, 9);
    return p ? Parsed<bool>(true) : Parsed<bool>::failure(p.error(), p.message());
  };
  const auto malformed = RecordError::malformed;
  const auto truncated = RecordError::truncated;
  // An entry departs from the format in the one way it names. Bytes that end before the stated
  // count is met are truncated, as with a count of 2 and one item. A count of 256 is malformed
  // although no items follow, so the limit must be checked before the items are read.
  const Case cases[] = {
      {"dialog with a byte after its title", hex("0000 0000 0010 0010 0001 0000 00 ff"), dlog, malformed},
      {"inverted dialog bounds", hex("0010 0000 0000 0010 0001 0000 00"), dlog, malformed},
      {"no items", hex("0000"), ditl, malformed},
      {"256 items", hex("0100"), ditl, malformed},
      {"count beyond the bytes", hex("0002 01 01 0000 0000 0001 0001 0000 00"), ditl, truncated},
      {"unknown item kind", hex("0001 08 01 0000 0000 0001 0001 0000 00"), ditl, malformed},
      {"item kind 0", hex("0001 00 01 0000 0000 0001 0001 0000 00"), ditl, malformed},
      {"inverted item rectangle", hex("0001 01 01 0000 0005 0001 0001 0000 00"), ditl, malformed},
      {"control item without a CNTL", hex("0001 06 01 0000 0000 0001 0001 0000 00"), ditl, malformed},
      {"button naming a CNTL", hex("0001 01 01 0000 0000 0001 0001 0007 00"), ditl, malformed},
      {"item list with a byte after its items", hex("0001 01 01 0000 0000 0001 0001 0000 00 00"), ditl, malformed},
      {"unknown control kind", hex("0007 0000 0000 0001 0000 00"), cntl, malformed},
      {"slider value above its maximum", hex("0005 0065 0000 0064 0000 00"), cntl, malformed},
      {"slider with an inverted range", hex("0005 0000 0064 0000 0000 00"), cntl, malformed},
      {"check box naming a menu", hex("0002 0000 0000 0001 0003 00"), cntl, malformed},
      {"menu with another id", hex("0008 00 0000"), menu, malformed},
      {"menu with 256 items", hex("0009 00 0100"), menu, malformed},
      {"menu with a byte after its items", hex("0009 00 0001 01 61 00"), menu, malformed},
  };
  for (const Case& c : cases) {
    auto result = c.parse(c.bytes);
    EXPECT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what << ": " << result.message();
    EXPECT_FALSE(result.message().empty()) << c.what;
  }
}

TEST(DialogResourceFormat, BuilderRefusesWhatTheHostWouldRefuse) {
  // Rectangles are top, left, bottom, right: here the bottom 0 lies above the top 10, and two
  // lines down the right edge 0 lies left of 5.
  EXPECT_THROW(dialogResource({10, 0, 0, 10}, "x", 1), BuildError);
  EXPECT_THROW(itemList({}), BuildError);
  EXPECT_THROW(itemList({staticText({0, 5, 1, 0}, "x")}), BuildError);
  DialogItem named = controlItem({0, 0, 1, 1}, 3);
  named.text = "title";
  EXPECT_THROW(itemList({named}), BuildError);
  EXPECT_THROW(sliderControl(0, 10, 11), BuildError);
  // The number before the title is the menu id: a check box may not name menu 5. In the next call,
  // 9 is no control kind.
  EXPECT_THROW(controlResource(kCheckBoxControl, 0, 0, 1, 5, "x"), BuildError);
  EXPECT_THROW(controlResource(9, 0, 0, 1, 0, "x"), BuildError);
  std::vector<std::string_view> many(kMaxMenuItems + 1, "x");
  EXPECT_THROW(menuResource(1, "m", many), BuildError);
  std::vector<DialogItem> items(kMaxDialogItems + 1, staticText({0, 0, 1, 1}, "x"));
  EXPECT_THROW(itemList(items), BuildError);
}

}  // namespace
}  // namespace velumar::host
