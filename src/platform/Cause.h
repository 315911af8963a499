// The cause of a failure, in a few words for a person: what the status alone
// cannot say ("JPEG data ends early", "No space left on device"). One per
// thread; the flat operations clear it when they start and read it through
// lastFailureCause() (Flat.h).
#pragma once

#include <string>
#include <string_view>

namespace korvanel::platform {

void clearFailureCause();
// Keeps the first cause set since the last clear: the innermost code that saw
// the failure knows it best, and callers that pass the failure on do not
// overwrite it.
void setFailureCause(std::string_view cause);
// Whether a cause is set since the last clear.
bool hasFailureCause();
// strerror's text for an errno value, as the cause.
void setFailureCauseFromErrno(int error);

}  // namespace korvanel::platform
