// The statistics every benchmark takes of its figures, and the clock they
// are measured with.
#pragma once

#include <chrono>
#include <vector>

namespace bench {

/// libstdc++ reads CLOCK_MONOTONIC for this clock.
using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration duration);

double Mean(const std::vector<double>& values);
double Median(std::vector<double> values);
/// The value below which `percent` of the values lie (nearest rank).
double Percentile(std::vector<double> values, double percent);
double Most(const std::vector<double>& values);
double Least(const std::vector<double>& values);

/// One field of every record, as numbers; a record whose field is negative,
/// which stands for a figure not known, is left out.
template <typename Record, typename Field>
std::vector<double> Column(const std::vector<Record>& records, Field Record::*field) {
  std::vector<double> values;
  for (const Record& record : records) {
    const auto value = static_cast<double>(record.*field);
    if (value >= 0) values.push_back(value);
  }
  return values;
}

}  // namespace bench
