// The encoders the output-format rows name (platform/formats/OutputFormats.h),
// for the binaries linked with the fake platform: its own save writes the
// bytes the tests read (FakePlatform.cpp), so no row's encoder is called here,
// and each refuses.
#include "platform/formats/Codec.h"

namespace korvanel::platform {

// Each definition repeats the parameter list its declaration must have. A list that differed would
// define a new overload here and leave the declared function without a body at link time. The
// parameters are unnamed because nothing is read from the view or written to the sink, so a caller
// gets the status and an untouched sink.
CodecStatus encodePng(const ImageView&, ByteSink&) { return CodecStatus::kUnsupported; }
// A separate symbol from the two-parameter encodePng above: the context argument alone selects it,
// so both bodies are needed.
CodecStatus encodePng(const ImageView&, ByteSink&, const EncoderContext&) { return CodecStatus::kUnsupported; }
CodecStatus encodeBmp(const ImageView&, ByteSink&) { return CodecStatus::kUnsupported; }
CodecStatus encodeRaw565Le(const ImageView&, ByteSink&) { return CodecStatus::kUnsupported; }
CodecStatus encodeRaw565Be(const ImageView&, ByteSink&) { return CodecStatus::kUnsupported; }
CodecStatus encodeCArray(const ImageView&, ByteSink&, const EncoderContext&) { return CodecStatus::kUnsupported; }
CodecStatus encodeCArraySwapped(const ImageView&, ByteSink&, const EncoderContext&) {
  return CodecStatus::kUnsupported;
}
CodecStatus encodeLvglBin(const ImageView&, ByteSink&, const EncoderParameters&) { return CodecStatus::kUnsupported; }
CodecStatus encodeLvglC(const ImageView&, ByteSink&, const EncoderContext&) { return CodecStatus::kUnsupported; }
CodecStatus encodeLvgl8C(const ImageView&, ByteSink&, const EncoderContext&) { return CodecStatus::kUnsupported; }
CodecStatus encodeLvgl8Bin(const ImageView&, ByteSink&, const EncoderParameters&) { return CodecStatus::kUnsupported; }
// The refusal comes before any look at the span, so an empty list of frames gets the same status
// as a full one.
CodecStatus encodeRaw565Frames(std::span<const ImageView>, ByteSink&, bool) { return CodecStatus::kUnsupported; }
CodecStatus encodeLvglBinFrames(std::span<const ImageView>, ByteSink&, const EncoderParameters&) {
  return CodecStatus::kUnsupported;
}
// The two spans are not compared either: lists of unequal length are refused like equal ones.
CodecStatus encodeCArrayFrames(std::span<const ImageView>, std::span<const std::uint32_t>, ByteSink&,
                               const EncoderContext&, bool) {
  return CodecStatus::kUnsupported;
}
CodecStatus encodeLvglCFrames(std::span<const ImageView>, std::span<const std::uint32_t>, ByteSink&,
                              const EncoderContext&) {
  return CodecStatus::kUnsupported;
}

}  // namespace korvanel::platform
