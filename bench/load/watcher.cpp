// The watcher's thread, and what it looks for in a line.
#include "watcher.h"

#include <cstdio>
#include <cstdlib>

namespace bench {
namespace {

using namespace std::chrono_literals;

// A thread reads the bar's lines, reduces each to the few facts the load needs and appends them to
// a list that only grows. AwaitEmpty searches that list while the thread still fills it, woken
// after every read or poll. Stop joins the thread and hands over the list.
constexpr char kSettledMark[] = "settled-";
constexpr char kSettledFormat[] = "settled-%05d";
constexpr char kPlayingClass[] = "\"class\":\"playing\"";
constexpr char kEmptyLine[] = "{}";
// How often the reading thread looks whether it is to stop.
constexpr auto kPoll = 100ms;

int SettledIndex(const std::string& line) {
  const std::size_t at = line.find(kSettledMark);
  if (at == std::string::npos) return -1;
  // sizeof counts the terminating zero, hence the -1: "settled-00042" is read from its ninth
  // character and gives 42.
  return std::atoi(line.c_str() + at + sizeof kSettledMark - 1);
}

SeenLine Look(const BarLine& line) {
  return {line.read, ShowsPlaying(line.text), SettledIndex(line.text), line.text == kEmptyLine};
}

}  // namespace

bool ShowsPlaying(const std::string& line) { return line.find(kPlayingClass) != std::string::npos; }

std::string SettledTitle(int index) {
  char title[32];
  std::snprintf(title, sizeof title, kSettledFormat, index);
  return title;
}

Watcher::Watcher(Bar& bar) : bar_(bar) {
  thread_ = std::thread([this] { Run(); });
}

Watcher::~Watcher() { Stop(); }

void Watcher::Run() {
  while (!stopping_) {
    std::optional<BarLine> line = bar_.NextLine(Clock::now() + kPoll);
    // Locked only after the read, so that AwaitEmpty can search while the thread waits for a line.
    std::lock_guard lock(mutex_);
    if (line) {
      seen_.push_back(Look(*line));
      ++count_;
    } else if (bar_.ended()) {
      ended_ = true;
    }
    arrived_.notify_all();
    if (ended_) return;
  }
}

std::optional<Clock::time_point> Watcher::AwaitEmpty(Clock::time_point since,
                                                     Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  std::size_t looked = 0;
  for (;;) {
    // Searched before ended_ is checked, so a "{}" that came just before the end still counts.
    // `looked` keeps its place between wake-ups.
    for (; looked < seen_.size(); ++looked) {
      if (seen_[looked].empty && seen_[looked].read >= since) return seen_[looked].read;
    }
    if (ended_ || arrived_.wait_until(lock, deadline) == std::cv_status::timeout) {
      return std::nullopt;
    }
  }
}

std::vector<SeenLine> Watcher::Stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  return seen_;
}

}  // namespace bench
