#include "text/StreamNames.h"

namespace korvanel::text {

int descriptorNamedBy(std::string_view path) {
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (std::string_view prefix : {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/"}) {
    if (!path.starts_with(prefix)) continue;
    const std::string_view digits = path.substr(prefix.size());
    // Nine digits are more than any descriptor number, fewer than an int overflows at.
    if (digits.empty() || digits.size() > 9) return -1;
    int fd = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return -1;
      fd = fd * 10 + (c - '0');
    }
    return fd;
  }
  return -1;
}

bool namesStandardOutput(std::string_view path) { return path == "-" || descriptorNamedBy(path) == 1; }

}  // namespace korvanel::text
