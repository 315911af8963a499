// The runner: many jobs on a few threads, one report. Jobs never print; the
// runner owns the threads, the progress line and the failure lines.
#pragma once

#include <vector>

#include "cli/Job.h"

namespace korvanel::cli {

// The CPUs this process may run on (its affinity), at least 1.
unsigned availableCpus();

// Runs every job, on up to `workers` threads at once; each thread takes the
// next job when its last one ends, and a job waits before it decodes while the
// others hold too much of the run's memory (platform/memory/RunMemory.h). A failed
// job is reported on standard error as "Korvanel: <input>: <cause>" and
// spoils no other. When standard error is a terminal, one progress line is
// kept there, rewritten in place, and cleared at the end. Returns kExitSuccess
// when every job succeeded, kExitFailure otherwise.
int runJobs(const std::vector<Job>& jobs, unsigned workers);

}  // namespace korvanel::cli
