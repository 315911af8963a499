#include "platform/Codec.h"

namespace korvanel::platform {

CodecStatus decodeTiff(FileBytes, DecodedImage&) { return CodecStatus::kUnsupported; }

}  // namespace korvanel::platform
