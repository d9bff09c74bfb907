// velumar info: what it says of each image, its JSON document, and its
// failures.
#include "tests/corpus.h"
#include "tests/interop/support.h"

namespace velumar::interop {
namespace {

std::string checker() { return "/usr/bin/python3 " + quote(fs::path(VELUMAR_SOURCE_DIR) / "tests/interop/info_check.py"); }

// Pages, depths and resolutions of peer-made TIFFs agree with tiffinfo,
// and a failing file (last, so nothing after it closes the document) still
// gets its object.
TEST(Info, AgreesWithTiffinfo) {
  if (!haveTool("convert-im6.q16") || !haveTool("tiffinfo")) GTEST_SKIP() << "peer tools missing";
  TempDir dir;
  const char* makes[][2] = {
      {"rgb16.tif", "-size 30x20 gradient:red-blue -depth 16 -density 300x150 -units PixelsPerInch"},
      {"grey8.tif", "-size 17x9 gradient: -colorspace Gray -depth 8 -density 72"},
      {"pages.tif", "-size 10x10 xc:red -size 20x5 xc:blue -depth 8"},
      {"fax.tif", "-size 1728x20 pattern:checkerboard -monochrome -compress Group4 -density 204x98 -units PixelsPerInch"},
  };
  std::string files;
  for (const auto& m : makes) {
    ASSERT_EQ(run("convert-im6.q16 " + std::string(m[1]) + " " + quote(dir / m[0])).status, 0) << m[0];
    files += " " + quote(dir / m[0]);
  }
  ASSERT_EQ(run("tiffcp -c lzw " + quote(dir / "rgb16.tif") + " " + quote(dir / "rgb16-lzw.tif")).status, 0);
  writeFile(dir / "broken.tif", {'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF});
  files += " " + quote(dir / "rgb16-lzw.tif") + " " + quote(dir / "broken.tif");
  const auto checked = run(checker() + " " + velumar() + files);
  EXPECT_EQ(checked.status, 0) << checked.output;

  // The text form names the stored depth, not the drawing depth.
  const auto text = run(velumar() + " info " + quote(dir / "rgb16.tif"));
  EXPECT_NE(text.output.find("bits per sample:    16"), std::string::npos) << text.output;
  EXPECT_NE(text.output.find("resolution:         300 x 150"), std::string::npos) << text.output;
  EXPECT_EQ(text.output.find("spatial quality"), std::string::npos) << "internal fields only with --verbose";
  const auto pages = run(velumar() + " info " + quote(dir / "pages.tif"));
  EXPECT_NE(pages.output.find("image 2 of 2:"), std::string::npos) << pages.output;
}

// Every file of the public corpus: the document parses, whatever the files.
TEST(Info, CorpusGivesValidJson) {
  const fs::path corpus = ::velumar::test::corpusDir();
  VELUMAR_REQUIRE_CORPUS(corpus);
  if (!haveTool("tiffinfo")) GTEST_SKIP() << "tiffinfo missing";
  std::string files;
  int count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().string();
    if (name.find('\'') != std::string::npos) continue;
    files += " " + quote(entry.path());
    ++count;
  }
  ASSERT_GT(count, 0);
  const auto checked = run("timeout 600 " + checker() + " " + velumar() + files);
  EXPECT_EQ(checked.status, 0) << checked.output;
}

TEST(Info, FailuresNameTheFile) {
  TempDir dir;
  const fs::path sample = fs::path(VELUMAR_TEST_DATA_DIR) / "samples/rose.tif";
  const auto index = run(velumar() + " info --image 9 " + quote(sample));
  EXPECT_EQ(index.status, 1);
  EXPECT_NE(index.output.find(sample.string() + ": image index 9 out of range"), std::string::npos) << index.output;
  // Standard output that cannot be written is an error.
  EXPECT_NE(run(velumar() + " info " + quote(sample) + " > /dev/full").status, 0);
}

}  // namespace
}  // namespace velumar::interop
