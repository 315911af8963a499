#include "platform/Codec.h"

namespace korvanel::platform {

CodecStatus decodeJpeg(FileBytes, DecodedImage&) { return CodecStatus::kUnsupported; }

}  // namespace korvanel::platform
