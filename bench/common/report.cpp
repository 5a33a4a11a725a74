// The report's writing: numbers, Markdown tables, the targets' table, and
// gnuplot run on a script.
#include "report.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "child.h"

namespace bench {
namespace {

constexpr char kPlotter[] = "gnuplot";
constexpr char kTargetsHeading[] = "### Targets\n\n";
// Markdown wants at least this many dashes under a column's heading.
constexpr std::size_t kLeastRule = 3;

// The test before the subtraction matters: sizes are unsigned, so a cell wider than `width` would
// otherwise wrap round to a huge padding. Such a cell is returned unpadded.
std::string Padded(const std::string& cell, std::size_t width, bool right) {
  const std::string padding(width > cell.size() ? width - cell.size() : 0, ' ');
  return right ? padding + cell : cell + padding;
}

// One table row with its bars. With cells "a" and "1", widths 3 and 3 and one text column, it
// gives "| a   |   1 |".
std::string Line(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths,
                 std::size_t textColumns) {
  std::string line = "|";
  for (std::size_t column = 0; column < widths.size(); ++column) {
    // A row shorter than the table gets blank cells, so it still has all its bars. The conditional
    // yields a temporary string, which the reference keeps alive until the end of this pass.
    const std::string& cell = column < cells.size() ? cells[column] : std::string();
    line += ' ';
    line += Padded(cell, widths[column], column >= textColumns);
    line += " |";
  }
  return line + "\n";
}

std::string OutcomeText(Outcome outcome) {
  switch (outcome) {
    case Outcome::kMet:
      return "**met**";
    case Outcome::kNotMet:
      return "**not met**";
    case Outcome::kFigure:
      return "figure";
    case Outcome::kNotMeasured:
      return "not measured";
  }
  // Reached only by a value outside the enum, as each enumerator returns above.
  return "";
}

}  // namespace

Target Held(std::string what, std::string measured, std::string limit, bool met) {
  return {std::move(what), std::move(measured), std::move(limit),
          met ? Outcome::kMet : Outcome::kNotMet};
}

Target Figure(std::string what, std::string measured) {
  return {std::move(what), std::move(measured), "", Outcome::kFigure};
}

Target NotMeasured(std::string what, std::string why, std::string limit) {
  return {std::move(what), std::move(why), std::move(limit), Outcome::kNotMeasured};
}

// `format` must hold exactly one conversion, and one that takes a double. Text beyond 63
// characters is cut off.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Ms(double ms) { return Format("%.3f", ms); }
std::string Ratio(double ratio) { return Format("%.2f", ratio); }
std::string Tenths(double value) { return Format("%.1f", value); }
std::string Whole(double number) { return Format("%.0f", number); }
// Takes bytes, not kB: 10240 gives "10".
std::string Kb(double bytes) { return Whole(bytes / kKiB); }

std::string AtMost(const std::string& bound) { return "at most " + bound; }

std::string Render(const Table& table) {
  std::vector<std::size_t> widths(table.header.size(), kLeastRule);
  for (const auto& cells : table.rows) {
    // A row longer than the header adds columns, whose heading cells Line then leaves blank. This
    // has to be finished before `widen` runs, because `widen` indexes `widths` by cell without
    // checking.
    if (cells.size() > widths.size()) widths.resize(cells.size(), kLeastRule);
  }
  auto widen = [&](const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) widths[i] = std::max(widths[i], cells[i].size());
  };
  widen(table.header);
  for (const auto& cells : table.rows) widen(cells);

  std::string text = Line(table.header, widths, table.textColumns);
  text += "|";
  for (std::size_t column = 0; column < widths.size(); ++column) {
    const bool left = column < table.textColumns;
    text += ' ';
    // The colon that marks right alignment takes the place of one dash, so the rule stays as wide
    // as its column: at width 5, "-----" for text and "----:" for figures.
    text.append(left ? widths[column] : widths[column] - 1, '-');
    text += left ? " |" : ": |";
  }
  text += "\n";
  for (const auto& cells : table.rows) text += Line(cells, widths, table.textColumns);
  return text;
}

std::string Render(const Section& section) {
  // All four columns count as text, so measured values and limits are left aligned too.
  Table targets{{"target", "measured", "limit", "verdict"}, {}, 4};
  for (const Target& target : section.targets) {
    targets.rows.push_back(
        {target.what, target.measured, target.limit, OutcomeText(target.outcome)});
  }
  // Nothing is put between the parts, so `results` must end with its own line break, or the
  // heading would not start a line.
  return section.results + kTargetsHeading + Render(targets);
}

std::string Plot(const std::string& script) {
  pid_t pid;
  try {
    pid = fakes::Spawn({kPlotter, script}, fakes::Environment());
  } catch (const std::runtime_error& e) {
    // A failed start becomes a note instead of an exception, so a missing plotter costs the plot
    // and not the report.
    return std::string("no plot: ") + e.what() + " (Debian package gnuplot-nox)";
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A plotter ended by a signal counts as failed, as does one with a nonzero exit status.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "no plot: gnuplot failed";
  return "";
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string JoinNotes(const std::string& first, const std::string& second) {
  // The separator appears only between two real notes: "a" and "b" give "a; b", "a" and an empty
  // note give "a", and two empty ones stay empty, which means nothing to tell.
  return first.empty() || second.empty() ? first + second : first + "; " + second;
}

}  // namespace bench
