#include "platform/Codec.h"

namespace korvanel::platform {

CodecStatus decodeGif(FileBytes, DecodedImage&) { return CodecStatus::kUnsupported; }

}  // namespace korvanel::platform
