/*
 * Samples a process and the message bus daemon's queue for it once a second on a thread of its
 * own. The constructor takes the first readings and starts the thread; Run then calls Take, which
 * turns the growth since the previous readings into rates and keeps the new ones for the next
 * round. Stop ends the thread and hands out the samples; the destructor calls it too.
 */
#include "sampler.h"

#include <unistd.h>

#include <stdexcept>

#include "process_stats.h"

namespace bench {
namespace {

using namespace std::chrono_literals;

constexpr auto kInterval = 1s;
// A daemon that takes longer than this to answer is counted as silent for
// the second, so that the samples keep their pace.
constexpr auto kStatsTimeout = 800ms;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Rate(long now, long before, double seconds) {
  return seconds > 0 ? static_cast<double>(now - before) / seconds : 0;
}

// -1 once the process is gone.
long TicksOf(pid_t pid) {
  try {
    return CpuTicks(pid);
  } catch (const std::runtime_error&) {
    return -1;
  }
}

long ResidentKbOf(pid_t pid) {
  try {
    return ResidentKb(pid);
  } catch (const std::runtime_error&) {
    return -1;
  }
}

}  // namespace

Sampler::Sampler(pid_t pid, std::string uniqueName, DaemonStats& stats,
                 std::function<Counts()> counts, Clock::time_point origin)
    : pid_(pid),
      uniqueName_(std::move(uniqueName)),
      stats_(stats),
      counts_(std::move(counts)),
      origin_(origin),
      last_(Clock::now()),
      lastTicks_(TicksOf(pid)),
      lastCounts_(counts_()) {
  thread_ = std::thread([this] { Run(); });
}

Sampler::~Sampler() { Stop(); }

std::vector<Sample> Sampler::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Read without the lock: once the thread is joined, nothing appends any more.
  return samples_;
}

void Sampler::Run() {
  // Steps from the planned time, not from when the last sample was done, so one slow sample does
  // not shift those after it.
  for (Clock::time_point next = last_ + kInterval;; next += kInterval) {
    {
      std::unique_lock lock(mutex_);
      if (wake_.wait_until(lock, next, [this] { return stopping_; })) return;
    }
    // Taken with the mutex released, so Stop can set its flag meanwhile; its join still waits for
    // this sample to finish.
    samples_.push_back(Take(Clock::now()));
  }
}

Sample Sampler::Take(Clock::time_point now) {
  Sample sample;
  sample.seconds = Seconds(now - origin_);
  sample.rssKb = ResidentKbOf(pid_);
  const double interval = Seconds(now - last_);
  const long ticks = TicksOf(pid_);
  if (ticks >= 0 && lastTicks_ >= 0 && interval > 0) {
    // With 100 clock ticks a second, 50 more ticks over 2 s are 0.5 CPU seconds, so 25 percent.
    // Several busy threads can push it above 100.
    const double cpuSeconds = static_cast<double>(ticks - lastTicks_) / sysconf(_SC_CLK_TCK);
    sample.cpuPercent = 100 * cpuSeconds / interval;
  }
  const Counts counts = counts_();
  if (auto queued = stats_.QueuedFor(uniqueName_, kStatsTimeout)) {
    sample.queuedBytes = queued->bytes;
    sample.peakQueuedBytes = queued->peakBytes;
  }
  sample.getsPerSecond = Rate(counts.gets, lastCounts_.gets, interval);
  sample.floodPerSecond = Rate(counts.flood, lastCounts_.flood, interval);
  sample.churnPerSecond = Rate(counts.churn, lastCounts_.churn, interval);
  sample.linesPerSecond = Rate(counts.lines, lastCounts_.lines, interval);
  last_ = now;
  lastTicks_ = ticks;
  lastCounts_ = counts;
  return sample;
}

}  // namespace bench
