// Jobs that run side by side share the process's memory ceiling (Budget.h).
// A job holds its image's estimated run peak from the moment the image is
// admitted until its thread's runtime shuts down. A job whose peak would push
// the jobs' sum over the ceiling waits for others to finish; a job alone
// always goes on (admission already refused an image that cannot fit alone).
#pragma once

#include <cstdint>

namespace korvanel::platform {

// Holds at least bytes for the job on this thread; waits first when this
// thread holds nothing yet and the others leave too little room. A thread
// that already holds memory only grows its hold, never waits, so two jobs can
// never wait for each other.
void holdRunMemory(std::uint64_t bytes, std::uint64_t ceiling);
// Gives back this thread's hold (its job is over).
void releaseRunMemory();
// The bytes all jobs hold now.
std::uint64_t heldRunMemory();

}  // namespace korvanel::platform
