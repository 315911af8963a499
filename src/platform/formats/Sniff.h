// The input format, told from the file's first bytes alone.
#pragma once

#include <cstdint>

#include "platform/formats/Codec.h"
#include "platform/Flat.h"

namespace korvanel::platform {

enum class Codec { kUnknown, kPng, kJpeg, kGif, kTiff, kWebp, kBmp, kIco, kPnm, kQoi, kTga, kSvg, kHeif, kJxl };

// One table of formats both tells the format and picks its decoder; strong
// signatures are tested first, then the weak ICO/CUR one, and last TGA,
// which has none.
Codec sniffFormat(FileBytes file);

// Decodes with the codec the bytes name, within the budget; kNotThisFormat
// when none does. releaseConsumed as for decodePng: the caller gives the
// bytes up. With a colour target, the pixels come out converted to it
// (colour/Colour.h).
CodecStatus decodeImage(FileBytes file, DecodedImage& image, bool releaseConsumed = false,
                        const Budget& budget = Budget::current(), const ColourTarget* colours = nullptr);

// The decoder that hands the rows of the format the bytes name to a sink as
// they are decoded; null for a format that has none (it is decoded whole) and
// for bytes of no format.
using RowDecoder = CodecStatus (*)(FileBytes file, RowSink& sink, const Budget& budget);
RowDecoder rowDecoderOf(FileBytes file);
// The row decoder that converts some files' colours itself, for a run that
// converts them (a CMYK JPEG's inks through its profile; the rows of any
// other file as stored); null for a format without one.
using RowDecoderInColours = CodecStatus (*)(FileBytes file, RowSink& sink, const ColourTarget& colours,
                                            const Budget& budget);
RowDecoderInColours rowDecoderInColoursOf(FileBytes file);

// The frames of an animation the bytes hold (GIF, WebP, APNG): a null source
// for any other file, and for an animation of one frame.
CodecStatus openFrames(FileBytes file, std::unique_ptr<FrameSource>& source);

// How much of a stream (a pipe, a FIFO, a terminal) is worth holding, told
// from its first bytes as they arrive. A stream cannot be measured before it
// is read, so its header is checked as soon as it is in: a header that no
// image can follow is refused at once, and once the header declares an
// image, the stream may hold what a file of that image can need (with room
// for metadata) and no more. Whatever the format, it never holds more than
// the budget leaves beside the run over the image it declares.
class StreamProbe {
 public:
  explicit StreamProbe(const Budget& budget = Budget::current());
  // Looks at the bytes the stream has given so far, after every read.
  // Status::Ok while they may still be read on; otherwise the refusal, with
  // its cause set.
  Status look(FileBytes head);
  // The most bytes the stream may hold now.
  std::uint64_t limit() const { return limit_; }

 private:
  Status settle(FileBytes head);

  const Budget& budget_;
  std::uint64_t nextLook_;  // the header is read again once this many bytes are in
  std::uint64_t limit_;
  bool settled_ = false;
  bool declared_ = false;  // the limit follows from a declared image
};

}  // namespace korvanel::platform
