/*
 * Runs the fax row decoder on one strip or tile: the unit's settings become decoder parameters,
 * and an adapter hands each row to the caller's target and keeps its latest status.
 */
#include "formats/tiff/fax_bridge.h"

#include "formats/tiff/fax.h"

namespace velumar::tiff {
namespace {

class Rows final : public FaxRowSink {
 public:
  explicit Rows(FaxRowTarget& target) : target_(target) {}
  bool putRow(uint32_t row, std::span<const uint8_t> bits) override {
    status_ = target_.row(row, bits);
    return status_.ok();
  }
  Status status() const { return status_; }

 private:
  FaxRowTarget& target_;
  Status status_;
};

}  // namespace

Status CcittFaxDecoder::decode(const FaxUnit& unit, std::span<const uint8_t> input, FaxRowTarget& target) {
  FaxParams params;
  params.width = unit.width;
  params.rows = unit.rows;
  params.fillOrder = unit.reverseFill ? 2 : 1;
  switch (unit.mode) {
    case FaxMode::modifiedHuffman: params.kind = FaxKind::modifiedHuffman; break;
    case FaxMode::group3TwoD:
      params.kind = FaxKind::group3;
      // The mode decides the two-dimensional bit, whatever the unit's own options say.
      params.t4Options = unit.t4Options | kT4TwoDimensional;
      break;
    case FaxMode::group3OneD:
      params.kind = FaxKind::group3;
      params.t4Options = unit.t4Options & ~kT4TwoDimensional;
      break;
    case FaxMode::group4: params.kind = FaxKind::group4; break;
  }
  Rows rows(target);
  const FaxOutcome outcome = decodeFax(input, params, rows);
  // By now every row has been delivered; if 100 were due and the data ended inside row 40, the
  // target is told 40.
  if (outcome.status == FaxStatus::ok && outcome.codedRows < params.rows) target.dataEnded(outcome.codedRows);
  // toStatus turns stopped into success, which would lose the target's error, so the kept status
  // is returned.
  return outcome.status == FaxStatus::stopped ? rows.status() : toStatus(outcome.status);
}

}  // namespace velumar::tiff
