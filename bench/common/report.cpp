#include "report.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "child.h"

namespace bench {
namespace {

constexpr char kPlotter[] = "gnuplot";

}  // namespace

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Ms(double ms) { return Format("%.3f", ms); }
std::string Ratio(double ratio) { return Format("%.2f", ratio); }
std::string Tenths(double value) { return Format("%.1f", value); }
std::string Whole(double number) { return Format("%.0f", number); }
std::string Kb(double bytes) { return Whole(bytes / kKiB); }

std::string TableLine(const std::vector<std::string>& cells) {
  std::string line = "|";
  for (const std::string& cell : cells) line += " " + cell + " |";
  return line + "\n";
}

std::string Verdict(bool met) { return met ? "**met**" : "**not met**"; }

std::string Plot(const std::string& script) {
  pid_t pid;
  try {
    pid = fakes::Spawn({kPlotter, script}, fakes::Environment());
  } catch (const std::runtime_error& e) {
    return std::string("no plot: ") + e.what() + " (Debian package gnuplot-nox)";
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "no plot: gnuplot failed";
  return "";
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string JoinNotes(const std::string& first, const std::string& second) {
  return first.empty() || second.empty() ? first + second : first + "; " + second;
}

}  // namespace bench
