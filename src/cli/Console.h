// Standard output that passes every byte of a message through unchanged.
#pragma once

namespace korvanel::cli {

// Gives std::cout and std::wcout buffers of their own over standard output,
// and makes std::wcout (and std::wcerr, for messages while the image goes to
// standard output) widen and write narrow text byte for byte, in any locale.
// Without this, a message carrying non-ASCII bytes (an unknown option "--füß"
// echoed by the parser) puts std::wcout in a failed state under the C locale
// and the message is lost. Call once, before anything is written.
void setUpConsole();

}  // namespace korvanel::cli
