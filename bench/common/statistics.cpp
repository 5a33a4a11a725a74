// The statistics of the benchmarks' figures: mean, median, percentiles and
// extremes.
#include "statistics.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace bench {

// Reduces a vector of figures to one double, or to 0 when it is empty, so no data reads like a
// true zero; the functions that sort do so on their own copy.
double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

double Mean(const std::vector<double>& values) {
  if (values.empty()) return 0;
  return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  // With 4 values middle is 2, so the even case averages indexes 1 and 2.
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double Percentile(std::vector<double> values, double percent) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Ranks count from 1: for 10 values, 95 percent gives ceil(9.5) = 10, hence index 9. Rank 0 is
  // caught below, since subtracting 1 would wrap.
  const double rank = std::ceil(percent / 100 * static_cast<double>(values.size()));
  const std::size_t index = rank < 1 ? 0 : static_cast<std::size_t>(rank) - 1;
  return values[std::min(index, values.size() - 1)];
}

double Most(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

double Least(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

}  // namespace bench
