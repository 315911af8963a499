// The process heap, set up once at start-up for the allocations of a run.
#pragma once

namespace korvanel::platform {

// Call first thing in main, before the run allocates anything large. A run
// writes a megabyte or more of fresh memory even for a small image (the
// file's bytes, the decoded pixels, the working copy, the words, the
// encoder's buffers); in 4 KiB pages each is a page fault, which on a
// virtual machine costs ten microseconds or more. After this, allocations up
// to 4 MiB come from a heap region the kernel may back with 2 MiB pages.
// Larger buffers keep their own mappings. Only advice: where it is not
// supported (other C libraries, huge pages off), nothing changes.
void prepareHeap();

}  // namespace korvanel::platform
