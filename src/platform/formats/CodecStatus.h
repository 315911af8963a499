// The outcome of a codec's call, apart from the rest of the codec interface
// (Codec.h) so that the run's budget (Budget.h) can answer in it too.
#pragma once

namespace korvanel::platform {

enum class CodecStatus {
  kOk,
  kNotThisFormat,  // the bytes do not carry this codec's signature
  kCorrupt,        // the data contradicts its format
  kTruncated,      // the data ends early
  kUnsupported,    // a valid but unsupported variant
  kTooLarge,       // declared size beyond what the machine can hold
  kOutOfMemory,
  kWriteFailed,  // the sink refused bytes
};

}  // namespace korvanel::platform
