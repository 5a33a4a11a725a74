// The sampler's thread, and what each second's sample reads.
#include "sampler.h"

#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "process_stats.h"

namespace bench {
namespace {

using namespace std::chrono_literals;

// Turns running totals into figures per second. A thread wakes at fixed deadlines, and Take
// compares CPU ticks and counts with those kept from the sample before, over the time that really
// passed between the two. The constructor reads the first baselines, so the first sample already
// has something to compare with. Only the thread appends to the samples, and Stop reads them after
// joining it.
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

}  // namespace

Sampler::CpuTime::CpuTime(pid_t pid) : pid(pid), lastTicks(pid < 0 ? -1 : TicksOf(pid)) {}

// Moves the baseline on at each call, so it must be called once per interval. With 100 clock ticks
// a second, 30 more ticks over 1.2 s give 25 %. A failed read leaves -1 as the baseline, so a
// percentage needs two good reads in a row.
double Sampler::CpuTime::PercentOver(double seconds) {
  const long ticks = pid < 0 ? -1 : TicksOf(pid);
  double percent = -1;
  if (ticks >= 0 && lastTicks >= 0 && seconds > 0) {
    percent = 100 * static_cast<double>(ticks - lastTicks) / sysconf(_SC_CLK_TCK) / seconds;
  }
  lastTicks = ticks;
  return percent;
}

Sampler::Sampler(Sampled sampled, DaemonStats& stats, std::function<Counts()> counts,
                 Clock::time_point origin)
    : sampled_(std::move(sampled)),
      stats_(stats),
      counts_(std::move(counts)),
      origin_(origin),
      last_(Clock::now()),
      reader_(sampled_.reader),
      receiver_(sampled_.beside().receiver),
      daemon_(sampled_.daemon),
      lastCounts_(counts_()) {
  // Started last, because Run uses the members set above.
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
  return samples_;
}

void Sampler::Run() {
  for (Clock::time_point next = last_ + kInterval;; next += kInterval) {
    {
      std::unique_lock lock(mutex_);
      if (wake_.wait_until(lock, next, [this] { return stopping_; })) return;
    }
    samples_.push_back(Take(Clock::now()));
  }
}

Sample Sampler::Take(Clock::time_point now) {
  Sample sample;
  sample.seconds = Seconds(now - origin_);
  sample.rssKb = ResidentKbIfRunning(sampled_.reader);
  // The three CPU times one right after the other, so that they cover the same second.
  const double interval = Seconds(now - last_);
  // Without the process this is 0 rather than -1; rssKb tells that it is gone.
  sample.cpuPercent = std::max(0.0, reader_.PercentOver(interval));
  const Beside beside = sampled_.beside();
  // The change count is compared, not the pid, so that a receiver that left and came back between
  // two samples is noticed too.
  if (beside.changes != receiverChanges_) {
    sample.receiverBeside = -1;  // not one process's whole second
    // A new baseline, from which the next sample measures if nothing changes until then.
    receiver_ = CpuTime(beside.receiver);
    receiverChanges_ = beside.changes;
  } else {
    sample.receiverBeside = beside.receiver < 0 ? 0 : 1;
    sample.receiverCpuPercent = receiver_.PercentOver(interval);
  }
  sample.daemonCpuPercent = daemon_.PercentOver(interval);
  // Read before the daemon is asked, whose answer may take up to kStatsTimeout and would stretch
  // the counts beyond the interval.
  const Counts counts = counts_();
  if (auto queued = stats_.QueuedFor(sampled_.readerName, kStatsTimeout)) {
    sample.queuedBytes = queued->bytes;
    sample.peakQueuedBytes = queued->peakBytes;
  }
  sample.getsPerSecond = Rate(counts.gets, lastCounts_.gets, interval);
  sample.floodPerSecond = Rate(counts.flood, lastCounts_.flood, interval);
  sample.churnPerSecond = Rate(counts.churn, lastCounts_.churn, interval);
  sample.linesPerSecond = Rate(counts.lines, lastCounts_.lines, interval);
  last_ = now;
  lastCounts_ = counts;
  return sample;
}

}  // namespace bench
