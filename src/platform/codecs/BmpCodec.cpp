#include "platform/Codec.h"

namespace korvanel::platform {

CodecStatus decodeBmp(FileBytes, DecodedImage&) { return CodecStatus::kUnsupported; }

}  // namespace korvanel::platform
