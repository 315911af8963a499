#include "platform/Cause.h"

#include <cstring>

#include "platform/formats/Codec.h"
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


// Points into this thread's string, so a later clear or set may change the text under the caller.
const char* lastFailureCause() { return currentCause.c_str(); }

}  // namespace korvanel::platform
