// The keyword list of the text descriptor format, in the order of the
// library's 'STR#' -19178: both movie text components refer to entries by
// their 1-based index. Entries 43 and 44 are the prompts of the import
// settings dialog's colour pickers, not keywords.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "resources/ids.h"

namespace velumar::movie {

inline constexpr int16_t kKeywordListId = ids::kTextDescriptorKeywords;

enum class Keyword : uint8_t {
  unknown = 0,
  magic = 1,  // VLtext
  font,
  plain,
  bold,
  italic,
  underline,
  outline,
  shadow,
  condense,
  extend,
  left,
  right,
  center,
  defaultWord,
  size,
  textColor,
  backColor,
  height,
  width,
  timeScale,
  timeStamps,
  doNotDisplay,
  doNotAutoScale,
  clipToTextBox,
  useMovieBackColor,
  shrinkTextBox,
  scrollIn,
  scrollOut,
  horizontalScroll,
  reverseScroll,
  continuousScroll,
  flowHorizontal,
  dropShadow,
  antiAlias,
  keyedText,
  inverseHilite,
  on,
  off,
  justify,
  relative,
  absolute,
  language,
  backColorPrompt,
  textColorPrompt,
  textBox,
  hilite,
  hiliteColor,
  scrollDelay,
  dropShadowOffset,
  dropShadowTransparency,
  karaoke,
  continuousKaraoke,
  textColorHilite,
  textEncoding,
  href,
  endHref,
  overrideSample,
};

inline constexpr std::array<std::string_view, 57> kKeywordNames = {
    "VLtext", "font", "plain", "bold", "italic", "underline", "outline", "shadow", "condense", "extend",
    "left", "right", "center", "default", "size", "textColor", "backColor", "height", "width", "timeScale",
    "timeStamps", "doNotDisplay", "doNotAutoScale", "clipToTextBox", "useMovieBackColor", "shrinkTextBox",
    "scrollIn", "scrollOut", "horizontalScroll", "reverseScroll", "continuousScroll", "flowHorizontal",
    "dropShadow", "anti-alias", "keyedText", "inverseHilite", "on", "off", "justify", "relative", "absolute",
    "language", "Choose the background color", "Choose the text color", "textBox", "hilite", "hiliteColor",
    "scrollDelay", "dropShadowOffset", "dropShadowTransparency", "karaoke", "continuousKaraoke",
    "textColorHilite", "textEncoding", "HREF", "endHREF", "overrideSample",
};

constexpr std::string_view keywordName(Keyword k) {
  const auto index = static_cast<std::size_t>(k);
  return index == 0 || index > kKeywordNames.size() ? std::string_view{} : kKeywordNames[index - 1];
}

// Display flags of a text sample description, one keyword per bit, in the
// order the exporter writes them.
struct DisplayFlagKeyword {
  Keyword keyword;
  uint32_t flag;
};
inline constexpr std::array<DisplayFlagKeyword, 17> kDisplayFlagKeywords = {{
    {Keyword::doNotDisplay, 0x1},
    {Keyword::doNotAutoScale, 0x2},
    {Keyword::clipToTextBox, 0x4},
    {Keyword::useMovieBackColor, 0x8},
    {Keyword::shrinkTextBox, 0x10},
    {Keyword::scrollIn, 0x20},
    {Keyword::scrollOut, 0x40},
    {Keyword::horizontalScroll, 0x80},
    {Keyword::reverseScroll, 0x100},
    {Keyword::continuousScroll, 0x200},
    {Keyword::flowHorizontal, 0x400},
    {Keyword::dropShadow, 0x1000},
    {Keyword::antiAlias, 0x2000},
    {Keyword::keyedText, 0x4000},
    {Keyword::inverseHilite, 0x8000},
    {Keyword::continuousKaraoke, 0x800},
    {Keyword::textColorHilite, 0x10000},
}};

constexpr uint32_t displayFlagOf(Keyword k) {
  for (const auto& d : kDisplayFlagKeywords)
    if (d.keyword == k) return d.flag;
  return 0;
}

inline constexpr uint32_t kShrinkTextBoxFlag = 0x10;
inline constexpr uint32_t kClipToTextBoxFlag = 0x4;

// Face bits, in the order of the keywords bold to extend.
inline constexpr std::array<Keyword, 7> kFaceKeywords = {Keyword::bold,   Keyword::italic,   Keyword::underline,
                                                         Keyword::outline, Keyword::shadow,  Keyword::condense,
                                                         Keyword::extend};
constexpr uint8_t faceBitOf(Keyword k) {
  for (std::size_t i = 0; i < kFaceKeywords.size(); ++i)
    if (kFaceKeywords[i] == k) return static_cast<uint8_t>(1u << i);
  return 0;
}

// Justification values of the host's text media, and their words.
struct JustifyWord {
  Keyword word;
  int32_t value;
};
inline constexpr std::array<JustifyWord, 4> kJustifyWords = {{
    {Keyword::left, -2}, {Keyword::right, -1}, {Keyword::center, 1}, {Keyword::defaultWord, 0}}};

// Text encodings with a meaning for the reader and writer.
inline constexpr int32_t kRomanEncoding = 0;
inline constexpr int32_t kUtf16BigEndianEncoding = 0x100;
inline constexpr int32_t kUtf16LittleEndianEncoding = 0x70100;

}  // namespace velumar::movie
