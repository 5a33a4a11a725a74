// The bar's reading of tunetrail's stdout, line by line.
#include "bar.h"

namespace bench {

std::optional<BarLine> Bar::NextLine(Clock::time_point deadline) {
  std::optional<std::string> text = child_.NextLineBefore(deadline);
  if (!text) return std::nullopt;
  BarLine line{*std::move(text), Clock::now(), returned_};
  returned_ += line.text.size() + 1;
  return line;
}

}  // namespace bench
