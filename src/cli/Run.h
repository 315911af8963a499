// One run of the tool, from the wide argument vector to the exit status.
#pragma once

namespace korvanel::cli {

// Exit statuses: 0 success, help or no arguments; 2 a command-line error
// (the parser's, a count of file names other than two, an unknown format or
// dither mode); 1 any other failure. Messages go to standard output, or to
// standard error when the image itself goes to standard output ("-").
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

int runKorvanel(int argc, const wchar_t* const argv[]);

// Memory that could not be had ends a run like any other failure: "Error: Out
// of memory." where the messages go, and kExitFailure. Written without
// allocating; returns kExitFailure.
int reportOutOfMemory();

// Makes an allocation failure that no handler sees (a destructor, a worker
// thread, the start of main) end as reportOutOfMemory() does, not as an abort.
// Call first in main.
void reportUncaughtOutOfMemory();

// Sets SIGXFSZ to be ignored, so that a write past the file size limit
// (RLIMIT_FSIZE) fails with EFBIG instead: that output alone fails, with its
// cause, and leaves nothing, as on a full disk, while by default the signal
// would end the whole run, the files not yet converted with it. Call in main
// before any thread starts.
void ignoreFileSizeSignal();

}  // namespace korvanel::cli
