// The fax row decoder (fax.h) behind the decoder's FaxDecoder hook.
#pragma once
#include "formats/tiff/decode.h"

namespace velumar::tiff {

class CcittFaxDecoder final : public FaxDecoder {
 public:
  Status decode(const FaxUnit& unit, std::span<const uint8_t> input, FaxRowTarget& target) override;
};

}  // namespace velumar::tiff
