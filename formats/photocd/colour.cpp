/*
 * Fills the fixed-point tables that the conversions in colour.h read, so buildTables must run
 * before them.
 */
#include "formats/photocd/colour.h"

namespace velumar::photocd {

void buildTables(ConversionTables& t) {
  for (int32_t i = 0; i < 256; ++i) {
    t.luma[static_cast<std::size_t>(i)] = kLumaFactor * i;
    t.chroma1[static_cast<std::size_t>(i)] = kChroma1Factor * (i - kChroma1Neutral);
    t.chroma2[static_cast<std::size_t>(i)] = kChroma2Factor * (i - kChroma2Neutral);
  }
  for (int32_t k = 0; k < 1024; ++k) {
    // Entry k stands for chroma k - 512, negated: 612 gives -100 times the factor.
    t.greenFromChroma1[static_cast<std::size_t>(k)] = kGreenFromChroma1 * (512 - k);
    t.greenFromChroma2[static_cast<std::size_t>(k)] = kGreenFromChroma2 * (512 - k);
  }
}

}  // namespace velumar::photocd
