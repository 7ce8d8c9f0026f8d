// The report page of a batch, batch.html: one self-contained HTML file
// without script. The endings counted; the fits sorted by fit quality, each
// linked to its own report with its warnings; a strip plot per metabolite
// (or line) across the fits with the bounds as error bars and the outliers
// marked; and for MRSI entries a small heat map of each map's central slice.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "batch/batch_fits.h"
#include "batch/maps.h"

namespace batch {

// Robust spread of a series: its median and the median absolute deviation
// scaled by 1.4826 (the standard deviation of normal data). A value is an
// outlier when it lies more than outlier_mads of these from the median.
inline constexpr double mad_scale = 1.4826;
inline constexpr double outlier_mads = 3.0;
struct Spread {
  double median = 0, mad = 0;  // mad scaled
};
Spread robust_spread(std::vector<double> values);
bool is_outlier(double value, const Spread& s);

// The order of the fits in the page's table: those that ended without a fit
// first (in batch order), then the fitted ones by fit quality number,
// largest (worst) first, those without a number last. Positions in `fits`.
std::vector<std::size_t> fits_by_quality(const std::vector<BatchFit>& fits);

// The page, for a file in `folder` (links to the fits' reports are relative
// to it).
std::string batch_report_html(const std::vector<BatchFit>& fits, const std::vector<EntryMaps>& maps,
                              const std::filesystem::path& folder);

}  // namespace batch
