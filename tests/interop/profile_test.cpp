// The input's colour profile travels to outputs whose exporter takes one.
#include "tests/interop/support.h"

namespace velumar::interop {
namespace {

// Imports the module in the same interpreter the test uses, so a missing package leads to a skip
// and not a failure.
bool havePillow() { return run("/usr/bin/python3 -c 'import PIL.ImageCms'").status == 0; }

TEST(Profiles, TiffProfileReachesThePng) {
  if (!havePillow()) GTEST_SKIP() << "Pillow with ImageCms missing";
  TempDir dir;
  const fs::path tif = dir / "in.tif", png = dir / "out.png", plain = dir / "plain.tif", plainPng = dir / "plain.png";
  // Writes two TIFFs with the same pixels, one carrying a LAB profile and one without, so the
  // profile is the only intended difference between them.
  ASSERT_EQ(run("/usr/bin/python3 -c 'import sys; from PIL import Image, ImageCms; "
                "p = ImageCms.ImageCmsProfile(ImageCms.createProfile(\"LAB\")).tobytes(); "
                "Image.new(\"RGB\", (5, 3), (200, 30, 10)).save(sys.argv[1], icc_profile=p); "
                "Image.new(\"RGB\", (5, 3), (200, 30, 10)).save(sys.argv[2])' " +
                quote(tif) + " " + quote(plain))
                .status,
            0);
  for (const auto& [in, out] : {std::pair{tif, png}, std::pair{plain, plainPng}}) {
    const auto converted = run(velumar() + " convert " + quote(in) + " " + quote(out));
    ASSERT_EQ(converted.status, 0) << converted.output;
  }
  // The check that a is not None matters: if Pillow had stored no profile, a and b would both be
  // None and compare equal. The third file shows that no profile is added to an input that had
  // none.
  const auto compared = run("/usr/bin/python3 -c 'import sys; from PIL import Image; "
                            "a, b, c = (Image.open(f).info.get(\"icc_profile\") for f in sys.argv[1:]); "
                            "print(a is not None and a == b, c is None)' " +
                            quote(tif) + " " + quote(png) + " " + quote(plainPng));
  EXPECT_EQ(compared.output, "True True\n");
}

}  // namespace
}  // namespace velumar::interop
