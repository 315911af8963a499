#include "platform/Codec.h"

namespace korvanel::platform {

CodecStatus decodeWebp(FileBytes, DecodedImage&) { return CodecStatus::kUnsupported; }

}  // namespace korvanel::platform
