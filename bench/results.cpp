/*
 * Reduces vectors of measurements to single figures, 0 for an empty one, and pulls one field out
 * of the burst runs so that the same statistics fit it.
 */
#include "results.h"

#include <algorithm>
#include <cmath>

namespace bench {

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double Percentile(std::vector<double> values, double percent) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Nearest rank counts from 1: 95 percent of 10 values gives ceil(9.5) = 10, so index 9. A rank
  // of 0 is caught below, since subtracting 1 would wrap around.
  const double rank = std::ceil(percent / 100 * static_cast<double>(values.size()));
  const std::size_t index = rank < 1 ? 0 : static_cast<std::size_t>(rank) - 1;
  return values[std::min(index, values.size() - 1)];
}

double Most(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

std::vector<double> FinalLineMs(const std::vector<BurstRun>& runs) {
  std::vector<double> values;
  for (const BurstRun& run : runs) values.push_back(run.finalLineMs);
  return values;
}

std::vector<double> GetsServed(const std::vector<BurstRun>& runs) {
  std::vector<double> values;
  for (const BurstRun& run : runs) values.push_back(run.getsServed);
  return values;
}

}  // namespace bench
