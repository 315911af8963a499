// Which output names mean a descriptor the process already has open, such as
// standard output. One rule for the whole tool: the platform writes to that
// descriptor, and the command line keeps its messages out of the image when
// the descriptor is standard output.
#pragma once

#include <string_view>

namespace korvanel::text {

// The descriptor a name means, or -1: /dev/stdout (1), /dev/stderr (2), and
// /dev/fd/N, /proc/self/fd/N, /proc/thread-self/fd/N for any decimal N,
// leading zeros included ("/dev/fd/01" is 1), as the kernel reads them.
int descriptorNamedBy(std::string_view path);

// "-", or a name of descriptor 1.
bool namesStandardOutput(std::string_view path);

}  // namespace korvanel::text
