#include "platform/Codec.h"

namespace korvanel::platform {

CodecStatus encodeBmp(const ImageView&, ByteSink&) { return CodecStatus::kUnsupported; }

}  // namespace korvanel::platform
