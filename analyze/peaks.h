// Peak finding: the components of one windowed stretch, each refined to the
// maximum of the continuous windowed transform and levelled there.
#pragma once

#include <cstddef>
#include <vector>

#include "analyze/analysis.h"
#include "analyze/fourier.h"

namespace analysis_detail {

// Refined components per stretch; weaker peaks keep their interpolated values.
constexpr std::size_t MaxRefined = 32;

// A component found in a stretch: angular frequency in radians per sample.
struct Found {
  double omega = 0.0;
  double levelDbfs = 0.0;
  double hz = 0.0;
};

// Moves omega to the maximum of |X(omega)|^2 of the windowed samples `y` by
// safeguarded Newton steps. Answers the start value when the search leaves
// the starting bin's lobe.
double RefineOmega(const std::vector<double>& y, double omega0);

// Sine-equivalent level of the windowed samples at omega (window sum `gain`,
// 0 dBFS a sine of peak `fullScale`).
double LevelAt(const std::vector<double>& y, double omega, double gain, double fullScale);

// Every component of a stretch (a local maximum above the detection rule's
// threshold), strongest first.
std::vector<Found> FindComponents(const WindowedStretch& s, const AnalysisSettings& settings,
                                  std::size_t maxRefined = MaxRefined);

}  // namespace analysis_detail
