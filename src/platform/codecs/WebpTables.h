// What libwebp's lossless decoder allocates for its prefix-code tables before
// it decodes a pixel. A lossless stream names its groups of prefix codes in a
// small "entropy image"; libwebp (1.2.4, Debian 12) allocates the lookup
// tables of every group at once, about 12 KB each, and has no hook through
// which an allocator could refuse them. A 300 KB file can name 65,536 groups
// (about 800 MB): the budget must be asked before libwebp is.
//
// The walk reads the stream as far as the entropy image: the header, the
// transforms (whose sub-images it decodes and drops), the colour cache size,
// the entropy image. Its work is bounded by the pixels of those sub-images (a
// sixteenth of the image's at most, or a palette) and the bits of the file;
// its memory by one sub-image at a time, 4 bytes a pixel. A stream the walk
// cannot read gives nullopt: libwebp then decides alone, so the walk never
// refuses what libwebp reads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/memory/Budget.h"

namespace korvanel::platform {

struct LosslessTables {
  std::uint64_t groups = 0;  // prefix-code groups libwebp allocates
  std::uint64_t bytes = 0;   // their tables and records, and the entropy image
};

// A VP8L chunk's payload, from its signature byte on. A sub-image beyond the
// budget's limits is not walked (nullopt).
std::optional<LosslessTables> losslessTables(std::span<const std::uint8_t> vp8l,
                                             const Budget& budget = Budget::current());

// An ALPH chunk's payload (its header byte first) for an image of this size:
// the tables of its lossless stream (compression method 1); none for
// uncompressed alpha.
std::optional<LosslessTables> alphaTables(std::span<const std::uint8_t> alph, std::uint32_t width, std::uint32_t height,
                                          const Budget& budget = Budget::current());

struct RiffChunk {
  char tag[5] = {};
  std::span<const std::uint8_t> payload;
};

// The chunks of a RIFF list, as far as they lie whole within the bytes.
std::vector<RiffChunk> riffChunks(std::span<const std::uint8_t> bytes);

// A WebP file's chunks, after the form type and up to the end the RIFF
// header declares (or the file's, if sooner); empty for anything else.
std::span<const std::uint8_t> riffForm(std::span<const std::uint8_t> file);

// The bytes of the tables a whole WebP file's decode allocates at once: the
// still image's VP8L or ALPH chunk, or else the first frame's of an
// animation. 0 for lossy files and for anything the walk cannot read.
std::uint64_t webpTableBytes(std::span<const std::uint8_t> file, const Budget& budget = Budget::current());

}  // namespace korvanel::platform
