#include "platform/Codec.h"

namespace korvanel::platform {

CodecStatus decodePng(FileBytes, DecodedImage&) { return CodecStatus::kUnsupported; }

}  // namespace korvanel::platform

namespace korvanel::platform {
CodecStatus encodePng(const ImageView&, ByteSink&) { return CodecStatus::kUnsupported; }
}  // namespace korvanel::platform
