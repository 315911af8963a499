#include "cli/Runner.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "cli/Run.h"
#include "text/ArgumentText.h"

namespace korvanel::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Why a job failed, in words for a person: the platform's cause where it
// gave one, else the failure's own message; a failure while writing says
// which output.
std::string describe(const std::exception& e, const Job& job, const std::wstring& subject) {
  const auto* imaging = dynamic_cast<const imagefile::ImagingError*>(&e);
  std::string cause = imaging != nullptr && !imaging->cause().empty() ? imaging->cause() : text::restoreEscapedBytes(e.what());
  if (subject == job.output && subject != job.input) cause = "writing " + text::narrowArgument(job.output) + ": " + cause;
  return cause;
}

// Standard error, shared by the threads: failure lines and the progress line.
class Report {
 public:
  explicit Report(std::size_t total) : total_(total), terminal_(::isatty(STDERR_FILENO) == 1), start_(Clock::now()) {}

  void failed(const Job& job, const std::string& cause) {
    std::lock_guard<std::mutex> lock(mutex_);
    clearProgress();
    std::cerr << "Korvanel: " << text::narrowArgument(job.input) << ": " << cause << std::endl;
    shown_ = Clock::time_point{};  // the progress line comes back at once
  }

  void finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
    if (!terminal_) return;
    const Clock::time_point now = Clock::now();
    // A few times a second: a terminal need not be rewritten per icon.
    if (now - shown_ < std::chrono::milliseconds(100) && done_ != total_) return;
    shown_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    char line[96];
    std::snprintf(line, sizeof line, "\r%zu/%zu files, %.1f files/s\033[K", done_, total_,
                  seconds > 0 ? static_cast<double>(done_) / seconds : 0.0);
    std::cerr << line << std::flush;
    lineShown_ = true;
  }

  void end() {
    std::lock_guard<std::mutex> lock(mutex_);
    clearProgress();
  }

 private:
  void clearProgress() {
    if (!lineShown_) return;
    std::cerr << "\r\033[K" << std::flush;
    lineShown_ = false;
  }

  std::mutex mutex_;
  std::size_t total_;
  std::size_t done_ = 0;
  bool terminal_;
  bool lineShown_ = false;
  Clock::time_point start_;
  Clock::time_point shown_{};
};

// The order the jobs are taken in. With several workers the largest files go
// first: a large picture taken last runs alone at the end while the other
// workers have nothing left (a 24 MP TIFF among 1,000 small files took a third
// of the time of two workers). A file's size stands for its work; names that
// are not regular files keep their place after the others. One worker keeps
// the given order, and with it the order of the failure lines.
std::vector<std::size_t> takingOrder(const std::vector<Job>& jobs, std::size_t threads) {
  std::vector<std::size_t> order(jobs.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (threads < 2) return order;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return jobs[a].inputBytes > jobs[b].inputBytes; });
  return order;
}

}  // namespace

unsigned availableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

int runJobs(const std::vector<Job>& jobs, unsigned workers) {
  if (jobs.empty()) return kExitSuccess;
  const std::size_t threads = std::clamp<std::size_t>(workers, 1, jobs.size());
  // One runtime for the whole run: the platform measures the run's limits
  // once, here, before any job starts; each job's own runtime nests in it.
  // The processors -j gives are shared out among the workers: with as many
  // jobs at once, each conversion keeps one busy (a large PNG is compressed
  // on the worker's own thread). A worker that finds no file left gives its
  // processor to those still converting.
  const auto share = [workers](std::size_t running) {
    return static_cast<unsigned>(std::max<std::size_t>(1, workers / running));
  };
  imagefile::ImagingRuntime runtime(jobs.front().maxPixels, share(threads), sameSizeOutput(jobs.front()),
                                    &jobs.front().colours);
  Report report(jobs.size());
  std::vector<std::size_t> order = takingOrder(jobs, threads);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> anyFailed{false};
  std::atomic<std::size_t> running{threads};
  const auto work = [&] {
    for (std::size_t taken; (taken = next.fetch_add(1)) < jobs.size();) {
      const std::size_t i = order[taken];
      std::wstring subject;
      try {
        runJob(jobs[i], subject);
      } catch (const std::exception& e) {
        anyFailed = true;
        report.failed(jobs[i], describe(e, jobs[i], subject));
      }
      report.finished();
    }
    if (const std::size_t left = --running; left > 0) imagefile::shareProcessors(share(left));
  };
  // Jobs run on threads of their own, whose outermost runtime is the job's:
  // the memory a job holds is given back when it ends (platform/memory/RunMemory.h).
  std::vector<std::thread> pool;
  try {
    for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(work);
  } catch (...) {
    // No more threads to be had (no room for another stack under an
    // address-space limit, or the limit on tasks): the run goes on with the
    // workers that started.
  }
  if (pool.empty()) {
    // Not one: this thread converts every file alone, in the given order,
    // on every processor -j gives. Alone, its jobs need not give their
    // memory back in between.
    order = takingOrder(jobs, 1);
    running = 1;
    imagefile::shareProcessors(share(1));
    work();
  } else if (pool.size() < threads) {
    if (const std::size_t left = running -= threads - pool.size(); left > 0) imagefile::shareProcessors(share(left));
  }
  for (std::thread& thread : pool) thread.join();
  report.end();
  return anyFailed ? kExitFailure : kExitSuccess;
}

}  // namespace korvanel::cli
