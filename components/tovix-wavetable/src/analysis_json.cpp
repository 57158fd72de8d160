// The JSON records of a table analysis: frames with their ten measures in field order, then the
// movement summary.
#include "tovix/json/json.hpp"
#include "tovix/wavetable/analysis.hpp"

namespace tovix::json {

using wavetable::FrameAnalysis;
using wavetable::MovementSummary;
using wavetable::TableAnalysis;

// The descriptor is built on the first call and shared by reference afterwards; C++ makes that
// first initialisation thread-safe. Each string is the JSON key for the member beside it, so
// renaming a key changes the output format while renaming a member does not.
const Descriptor<FrameAnalysis>& Describe<FrameAnalysis>::get() {
  static const auto d = Record<FrameAnalysis>(
      "FrameAnalysis",
      {
          field("position", &FrameAnalysis::position),
          field("dc", &FrameAnalysis::dc),
          field("peak", &FrameAnalysis::peak),
          field("rms", &FrameAnalysis::rms),
          field("wrap_step", &FrameAnalysis::wrap_step),
          field("harmonics", &FrameAnalysis::harmonics),
          field("centroid", &FrameAnalysis::centroid),
          field("fundamental_share", &FrameAnalysis::fundamental_share),
          field("odd_even_balance", &FrameAnalysis::odd_even_balance),
          field("rolloff_db_per_octave", &FrameAnalysis::rolloff_db_per_octave),
      });
  return d;
}

// Here moving is the one flag among measured numbers, stored as a result so that readers of the
// JSON need not know the thresholds.
const Descriptor<MovementSummary>& Describe<MovementSummary>::get() {
  static const auto d = Record<MovementSummary>(
      "MovementSummary",
      {
          field("centroid_min", &MovementSummary::centroid_min),
          field("centroid_max", &MovementSummary::centroid_max),
          field("spectral_flux", &MovementSummary::spectral_flux),
          field("rms_min", &MovementSummary::rms_min),
          field("rms_max", &MovementSummary::rms_max),
          field("moving", &MovementSummary::moving),
      });
  return d;
}

// Nests the two records above: frames is a list of FrameAnalysis and movement a single
// MovementSummary.
const Descriptor<TableAnalysis>& Describe<TableAnalysis>::get() {
  static const auto d = Record<TableAnalysis>(
      "TableAnalysis",
      {
          field("frames", &TableAnalysis::frames),
          field("movement", &TableAnalysis::movement),
      });
  return d;
}

}  // namespace tovix::json

namespace tovix::wavetable {

// The argument's type selects the TableAnalysis descriptor, so the text follows whatever fields
// are registered there.
std::string analysis_to_json(const TableAnalysis& analysis) { return json::to_text(analysis); }

}  // namespace tovix::wavetable
