/*
 * Holds one string per thread that the first failure report after a clear fills; errno texts and
 * format-worded defaults go through the same setter, so neither replaces a more specific cause.
 */
#include "platform/Cause.h"

#include <cstring>

#include "platform/Codec.h"
#include "platform/Flat.h"

namespace korvanel::platform {
namespace {

thread_local std::string currentCause;

}  // namespace

void clearFailureCause() { currentCause.clear(); }

void setFailureCause(std::string_view cause) {
  // An empty cause counts as none, so a later call can still fill it.
  if (currentCause.empty()) currentCause.assign(cause);
}

bool hasFailureCause() { return !currentCause.empty(); }

void setFailureCauseFromErrno(int error) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be in buffer.
  setFailureCause(strerror_r(error, buffer, sizeof buffer));
}

CodecStatus describeFailure(CodecStatus status, const char* format) {
  if (hasFailureCause()) return status;
  const std::string name(format);
  switch (status) {
    case CodecStatus::kTruncated: setFailureCause(name + " data ends early"); break;
    case CodecStatus::kCorrupt: setFailureCause(name + ": damaged image data"); break;
    case CodecStatus::kUnsupported: setFailureCause("unsupported: a kind of " + name + " file Korvanel does not read"); break;
    default: break;  // the platform's own words
  }
  return status;
}

// Points into this thread's string, so a later clear or set may change the text under the caller.
const char* lastFailureCause() { return currentCause.c_str(); }

}  // namespace korvanel::platform
