/*
 * Fills both widening tables once, on the first call, sparing later lookups expandField's
 * division: five[1] is 9, six[1] is 5.
 */
#include "platform/Expand.h"

namespace korvanel::platform {

const Rgb565Tables& rgb565Tables() {
  static const Rgb565Tables tables = [] {
    Rgb565Tables t{};
    for (unsigned k = 0; k < 32; ++k) t.five[k] = expandField(k, 5);
    for (unsigned k = 0; k < 64; ++k) t.six[k] = expandField(k, 6);
    return t;
  }();
  return tables;
}

}  // namespace korvanel::platform
