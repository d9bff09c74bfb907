// Fuzz target for the text descriptor format: reads the input as the text
// importer does (line ends normalised, header carried out, body split into
// samples, with the keywords that steer reading applied), and writes every
// sample back in descriptor form.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "movie/text/descriptor_reader.h"
#include "movie/text/descriptor_writer.h"

namespace {

using namespace velumar::movie;

class NullOutput final : public TextOutput {
 public:
  void write(std::span<const uint8_t> bytes, int32_t) override { written += bytes.size(); }
  std::size_t written = 0;
};

class FuzzSink final : public TextSink {
 public:
  FuzzSink(ReadTiming& timing, DescriptorTrackWriter& writer) : timing_(timing), writer_(writer) {}
  void descriptor(const Descriptor& d, int32_t offset) override {
    if (d.keyword == Keyword::timeScale && d.numbers[0] > 0) timing_.fractionWeight = fractionWeightOf(d.numbers[0]);
    if (d.keyword == Keyword::timeStamps) timing_.relative = d.word == "relative";
    if (d.keyword == Keyword::textEncoding) timing_.textEncoding = d.numbers[0];
    if (d.keyword == Keyword::href) current_.links.push_back({offset, -1, d.word});
    if (d.keyword == Keyword::karaoke) current_.karaoke = d.karaoke;
  }
  int32_t sample(std::span<const uint8_t> text, int64_t duration, bool) override {
    current_.text.assign(text.begin(), text.end());
    current_.runs = {StyleRunValue{}};
    if (!started_) writer_.header(current_, 0);
    started_ = true;
    elapsed_ += duration;
    writer_.sample(current_, elapsed_);
    current_ = TrackSample{};
    return 0;
  }

 private:
  ReadTiming& timing_;
  DescriptorTrackWriter& writer_;
  TrackSample current_;
  bool started_ = false;
  int64_t elapsed_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> text(data, data + size);
  normaliseLineEnds(text);
  KeywordList keywords;
  ReadTiming timing;
  NullOutput out;
  TrackFacts facts;
  DescriptorTrackWriter writer(keywords, facts, out);
  FuzzSink sink(timing, writer);
  TextFileReader reader(text, keywords, timing);
  reader.read(sink);
  return 0;
}
