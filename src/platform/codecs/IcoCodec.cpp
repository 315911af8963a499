#include "platform/Codec.h"

namespace korvanel::platform {

CodecStatus decodeIco(FileBytes, DecodedImage&) { return CodecStatus::kUnsupported; }

}  // namespace korvanel::platform
