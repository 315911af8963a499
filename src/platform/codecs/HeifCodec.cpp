// HEIC and AVIF through libheif, which decodes HEVC with libde265 and AV1
// with dav1d (or libaom). libheif and its decoders are opened by soname when
// the first such file arrives, never at start-up; its header gives the types.
//
// The pixels are handed over as stored and the turn as a fact, as for a
// JPEG's EXIF: libheif is asked to ignore the transformations, and the
// primary item's irot and imir properties, read here from the file's boxes,
// become the orientation. An EXIF block inside the file is not read for it,
// so a picture is never turned twice. A file that also crops (clap) is left
// to libheif whole: cropped and turned as it shows it, orientation 1.
//
// Limits: the primary image's declared size (ispe; a grid's is its output
// size) is admitted by the budget before anything is decoded, so a huge grid
// of tiles is refused before its first tile. libheif keeps its own security
// limits besides (sides of at most 32768 pixels, counts of items, boxes and
// bytes), which end in kTooLarge too.
#include <dlfcn.h>
#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "pixels/Swizzle.h"
#include "platform/Library.h"
#include "platform/Cause.h"
#include "platform/formats/Codec.h"
#include "platform/formats/Sniff.h"
#include "platform/memory/Budget.h"

namespace korvanel::platform {
namespace {

struct Heif {
  decltype(&heif_context_alloc) contextAlloc = nullptr;
  decltype(&heif_context_free) contextFree = nullptr;
  decltype(&heif_context_read_from_memory_without_copy) read = nullptr;
  decltype(&heif_context_get_primary_image_handle) primary = nullptr;
  decltype(&heif_image_handle_release) releaseHandle = nullptr;
  decltype(&heif_image_handle_has_alpha_channel) hasAlpha = nullptr;
  decltype(&heif_image_handle_get_luma_bits_per_pixel) lumaBits = nullptr;
  decltype(&heif_image_handle_get_ispe_width) ispeWidth = nullptr;
  decltype(&heif_image_handle_get_ispe_height) ispeHeight = nullptr;
  decltype(&heif_image_handle_get_width) width = nullptr;
  decltype(&heif_image_handle_get_height) height = nullptr;
  decltype(&heif_image_handle_get_raw_color_profile_size) profileSize = nullptr;
  decltype(&heif_image_handle_get_raw_color_profile) profile = nullptr;
  decltype(&heif_image_handle_get_color_profile_type) profileType = nullptr;
  decltype(&heif_decoding_options_alloc) optionsAlloc = nullptr;
  decltype(&heif_decoding_options_free) optionsFree = nullptr;
  decltype(&heif_decode_image) decode = nullptr;
  decltype(&heif_image_release) releaseImage = nullptr;
  decltype(&heif_image_get_plane_readonly) plane = nullptr;
  decltype(&heif_image_get_width) imageWidth = nullptr;
  decltype(&heif_image_get_height) imageHeight = nullptr;
  decltype(&heif_image_get_bits_per_pixel_range) imageBits = nullptr;
  decltype(&heif_image_is_premultiplied_alpha) premultiplied = nullptr;

  bool open() const { return contextAlloc != nullptr; }
};

const Heif& heif() {
  static const Heif library = [] {
    Heif l;
    void* h = openLibrary("libheif.so.1");
    if (h == nullptr) return l;
    const bool all =
        bind(h, l.contextFree, "heif_context_free") && bind(h, l.read, "heif_context_read_from_memory_without_copy") &&
        bind(h, l.primary, "heif_context_get_primary_image_handle") &&
        bind(h, l.releaseHandle, "heif_image_handle_release") &&
        bind(h, l.hasAlpha, "heif_image_handle_has_alpha_channel") &&
        bind(h, l.lumaBits, "heif_image_handle_get_luma_bits_per_pixel") &&
        bind(h, l.ispeWidth, "heif_image_handle_get_ispe_width") &&
        bind(h, l.ispeHeight, "heif_image_handle_get_ispe_height") && bind(h, l.width, "heif_image_handle_get_width") &&
        bind(h, l.height, "heif_image_handle_get_height") &&
        bind(h, l.profileSize, "heif_image_handle_get_raw_color_profile_size") &&
        bind(h, l.profile, "heif_image_handle_get_raw_color_profile") &&
        bind(h, l.profileType, "heif_image_handle_get_color_profile_type") &&
        bind(h, l.optionsAlloc, "heif_decoding_options_alloc") &&
        bind(h, l.optionsFree, "heif_decoding_options_free") && bind(h, l.decode, "heif_decode_image") &&
        bind(h, l.releaseImage, "heif_image_release") && bind(h, l.plane, "heif_image_get_plane_readonly") &&
        bind(h, l.imageWidth, "heif_image_get_width") && bind(h, l.imageHeight, "heif_image_get_height") &&
        bind(h, l.imageBits, "heif_image_get_bits_per_pixel_range") &&
        bind(h, l.premultiplied, "heif_image_is_premultiplied_alpha");
    // Bound last, so that a library missing any function reads as none.
    if (all) bind(h, l.contextAlloc, "heif_context_alloc");
    return l;
  }();
  return library;
}

struct ContextFree {
  void operator()(heif_context* context) const { heif().contextFree(context); }
};
struct HandleRelease {
  void operator()(heif_image_handle* handle) const { heif().releaseHandle(handle); }
};
struct ImageRelease {
  void operator()(heif_image* image) const { heif().releaseImage(image); }
};
struct OptionsFree {
  void operator()(heif_decoding_options* options) const { heif().optionsFree(options); }
};

// libheif's error as ours, by its codes; its message is the detail for people.
CodecStatus statusOf(const heif_error& error) {
  if (error.code == heif_error_Ok) return CodecStatus::kOk;
  CodecStatus status = CodecStatus::kCorrupt;
  if (error.subcode == heif_suberror_Security_limit_exceeded) {
    status = CodecStatus::kTooLarge;
  } else if (error.code == heif_error_Memory_allocation_error) {
    status = CodecStatus::kOutOfMemory;
  } else if (error.subcode == heif_suberror_End_of_data) {
    status = CodecStatus::kTruncated;
  } else if (error.code == heif_error_Unsupported_filetype || error.code == heif_error_Unsupported_feature ||
             error.subcode == heif_suberror_Unsupported_codec) {
    status = CodecStatus::kUnsupported;
  }
  setFailureCause(std::string("HEIF: ") + (error.message != nullptr ? error.message : "cannot be decoded"));
  return status;
}

// ---- The primary item's transformations, from the boxes ----

std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t be32(const std::uint8_t* p) { return (be16(p) << 16) | be16(p + 2); }

struct Box {
  std::string_view type;
  FileBytes body;
};

// The boxes one after another in bytes; stops at the first that does not fit.
std::vector<Box> boxesIn(FileBytes bytes) {
  std::vector<Box> boxes;
  std::size_t at = 0;
  while (bytes.size() - at >= 8) {
    std::uint64_t size = be32(bytes.data() + at);
    std::size_t header = 8;
    if (size == 1) {
      if (bytes.size() - at < 16) break;
      size = (std::uint64_t{be32(bytes.data() + at + 8)} << 32) | be32(bytes.data() + at + 12);
      header = 16;
    } else if (size == 0) {
      size = bytes.size() - at;  // to the end
    }
    if (size < header || size > bytes.size() - at) break;
    boxes.push_back({std::string_view(reinterpret_cast<const char*>(bytes.data()) + at + 4, 4),
                     bytes.subspan(at + header, static_cast<std::size_t>(size) - header)});
    at += static_cast<std::size_t>(size);
  }
  return boxes;
}

const Box* find(const std::vector<Box>& boxes, std::string_view type) {
  for (const Box& box : boxes) {
    if (box.type == type) return &box;
  }
  return nullptr;
}

// How the primary item is turned to show it, as EXIF numbers it, and whether
// it is also cropped. Anything unreadable reads as no turn: libheif then
// refuses the file itself, or shows it unturned.
struct Transformations {
  Orientation orientation = Orientation::kIdentity;
  bool crops = false;
};

// The turns as the dihedral group's elements: x' = a * x with a mirror first
// when `mirrored`, then `quarters` quarter turns clockwise.
struct Turn {
  unsigned quarters = 0;
  bool mirrored = false;  // left and right exchanged, before the quarters
};

Turn then(Turn first, Turn second) {
  // A mirror after quarter turns is the mirror first with the turns reversed.
  if (second.mirrored) return {(4 - first.quarters + second.quarters) % 4, !first.mirrored};
  return {(first.quarters + second.quarters) % 4, first.mirrored};
}

Orientation exifOf(Turn t) {
  static constexpr Orientation kPlain[] = {Orientation::kIdentity, Orientation::kRotate90Cw, Orientation::kRotate180,
                                           Orientation::kRotate90Ccw};
  // EXIF's 7 is the mirror, then a quarter turn clockwise; 5, then three.
  static constexpr Orientation kMirrored[] = {Orientation::kFlipHorizontal, Orientation::kAntiTranspose,
                                              Orientation::kFlipVertical, Orientation::kTranspose};
  return t.mirrored ? kMirrored[t.quarters] : kPlain[t.quarters];
}

Transformations transformationsOf(FileBytes file) {
  Transformations result;
  const std::vector<Box> top = boxesIn(file);
  const Box* meta = find(top, "meta");
  if (meta == nullptr || meta->body.size() < 4) return result;
  const std::vector<Box> inMeta = boxesIn(meta->body.subspan(4));  // after its version and flags
  const Box* pitm = find(inMeta, "pitm");
  const Box* iprp = find(inMeta, "iprp");
  if (pitm == nullptr || iprp == nullptr || pitm->body.size() < 6) return result;
  const std::uint32_t primary = pitm->body[0] == 0       ? be16(pitm->body.data() + 4)
                                : pitm->body.size() >= 8 ? be32(pitm->body.data() + 4)
                                                         : 0;
  const std::vector<Box> inIprp = boxesIn(iprp->body);
  const Box* ipco = find(inIprp, "ipco");
  if (ipco == nullptr) return result;
  const std::vector<Box> properties = boxesIn(ipco->body);
  Turn turn;
  for (const Box& ipma : inIprp) {
    if (ipma.type != "ipma" || ipma.body.size() < 8) continue;
    const FileBytes b = ipma.body;
    const unsigned version = b[0];
    const bool wideIndex = (b[3] & 1) != 0;
    const std::uint32_t entries = be32(b.data() + 4);
    std::size_t at = 8;
    for (std::uint32_t e = 0; e < entries; ++e) {
      const std::size_t idBytes = version < 1 ? 2 : 4;
      if (b.size() - at < idBytes + 1) return result;
      const std::uint32_t item = version < 1 ? be16(b.data() + at) : be32(b.data() + at);
      const unsigned count = b[at + idBytes];
      at += idBytes + 1;
      const std::size_t indexBytes = wideIndex ? 2 : 1;
      if (b.size() - at < count * indexBytes) return result;
      for (unsigned i = 0; i < count; ++i, at += indexBytes) {
        if (item != primary) continue;
        const std::uint32_t index = wideIndex ? be16(b.data() + at) & 0x7FFF : b[at] & 0x7Fu;
        if (index == 0 || index > properties.size()) continue;
        const Box& property = properties[index - 1];
        if (property.type == "clap") result.crops = true;
        if (property.body.empty()) continue;
        if (property.type == "irot") {
          // Anticlockwise quarter turns.
          turn = then(turn, Turn{(4 - (property.body[0] & 3u)) % 4, false});
        } else if (property.type == "imir") {
          // As libheif reads the axis, which is the turn it would make: 0
          // exchanges top and bottom (the mirror, then a half turn), 1 left
          // and right.
          turn = then(turn, (property.body[0] & 1) == 0 ? Turn{2, true} : Turn{0, true});
        }
      }
    }
  }
  result.orientation = exifOf(turn);
  return result;
}

// ---- Decoding ----

// Un-premultiplies B, G, R, A rows in place, to the nearest straight value.
void unpremultiply(DecodedImage& image) {
  std::uint8_t* p = image.pixels.data();
  for (std::uint64_t i = 0, n = std::uint64_t{image.width} * image.height; i < n; ++i, p += 4) {
    const unsigned a = p[3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) {
      p[c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
    }
  }
}

CodecStatus readProfile(const Heif& l, heif_image_handle* handle, FileFacts& facts) {
  const heif_color_profile_type type = l.profileType(handle);
  if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) return CodecStatus::kOk;
  const std::size_t size = l.profileSize(handle);
  if (size == 0 || size > kMaxIccProfileBytes) return CodecStatus::kOk;
  if (const CodecStatus s = admitProfile(size); s != CodecStatus::kOk) return s;
  std::vector<std::uint8_t> profile(size);
  if (l.profile(handle, profile.data()).code != heif_error_Ok) return CodecStatus::kOk;
  facts.iccProfile = std::move(profile);
  return CodecStatus::kOk;
}

CodecStatus decode(FileBytes file, DecodedImage& out, const Budget& budget) {
  const Heif& l = heif();
  if (!l.open()) {
    setFailureCause("HEIC and AVIF files need libheif.so.1 (Debian's package libheif1), which cannot be opened");
    return CodecStatus::kUnsupported;
  }
  const std::unique_ptr<heif_context, ContextFree> context(l.contextAlloc());
  if (!context) return CodecStatus::kOutOfMemory;
  if (CodecStatus s = statusOf(l.read(context.get(), file.data(), file.size(), nullptr)); s != CodecStatus::kOk) {
    return s;
  }
  heif_image_handle* rawHandle = nullptr;
  if (CodecStatus s = statusOf(l.primary(context.get(), &rawHandle)); s != CodecStatus::kOk) return s;
  const std::unique_ptr<heif_image_handle, HandleRelease> handle(rawHandle);

  const Transformations transformations = transformationsOf(file);
  const bool asStored = !transformations.crops;
  const bool alpha = l.hasAlpha(handle.get()) != 0;
  const int bits = l.lumaBits(handle.get());
  const bool deep = bits > 8;
  const Layout layout = alpha ? Layout::kBgra32 : Layout::kBgr24;
  const std::uint64_t width = static_cast<std::uint32_t>(asStored ? l.ispeWidth(handle.get()) : l.width(handle.get()));
  const std::uint64_t height =
      static_cast<std::uint32_t>(asStored ? l.ispeHeight(handle.get()) : l.height(handle.get()));
  if (width == 0 || height == 0) {
    setFailureCause("HEIF: the primary image declares no size");
    return CodecStatus::kCorrupt;
  }
  // Before any tile is decoded: libheif's interleaved image (8 bytes a pixel
  // at most) and its decoded planes (as many again) beside ours.
  if (CodecStatus s = budget.admitImageWhenRoom(width, height, layout, deep ? 16 : 8); s != CodecStatus::kOk) {
    return s;
  }
  const std::unique_ptr<heif_decoding_options, OptionsFree> options(l.optionsAlloc());
  if (!options) return CodecStatus::kOutOfMemory;
  options->ignore_transformations = asStored ? 1 : 0;
  const heif_chroma chroma = alpha ? (deep ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RGBA)
                                   : (deep ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB);
  heif_image* rawImage = nullptr;
  if (CodecStatus s = statusOf(l.decode(handle.get(), &rawImage, heif_colorspace_RGB, chroma, options.get()));
      s != CodecStatus::kOk) {
    return s;
  }
  const std::unique_ptr<heif_image, ImageRelease> image(rawImage);
  int stride = 0;
  const std::uint8_t* plane = l.plane(image.get(), heif_channel_interleaved, &stride);
  const int decodedBits = l.imageBits(image.get(), heif_channel_interleaved);
  if (plane == nullptr || l.imageWidth(image.get(), heif_channel_interleaved) != static_cast<int>(width) ||
      l.imageHeight(image.get(), heif_channel_interleaved) != static_cast<int>(height) ||
      (deep ? decodedBits <= 8 || decodedBits > 16 : decodedBits != 8)) {
    setFailureCause("HEIF: the decoded image does not match its declared size");
    return CodecStatus::kCorrupt;
  }
  if (CodecStatus s = allocateImage(out, width, height, layout, budget); s != CodecStatus::kOk) return s;
  const unsigned channels = alpha ? 4 : 3;
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const std::uint8_t* in = plane + static_cast<std::ptrdiff_t>(y) * stride;
    std::uint8_t* q = out.row(y);
    for (std::uint32_t x = 0; x < out.width; ++x, q += channels) {
      std::uint8_t rgba[4];
      for (unsigned c = 0; c < channels; ++c) {
        // Deep samples in 16-bit little-endian words, to the nearest 8-bit value.
        rgba[c] = deep ? pixels::widenBits(
                             std::min<std::uint32_t>(in[0] | (std::uint32_t{in[1]} << 8), (1u << decodedBits) - 1),
                             static_cast<unsigned>(decodedBits))
                       : in[0];
        in += deep ? 2 : 1;
      }
      q[0] = rgba[2];
      q[1] = rgba[1];
      q[2] = rgba[0];
      if (alpha) q[3] = rgba[3];
    }
  }
  if (alpha && l.premultiplied(image.get())) unpremultiply(out);
  if (asStored) out.facts.orientation = transformations.orientation;
  return readProfile(l, handle.get(), out.facts);
}

}  // namespace

CodecStatus decodeHeif(FileBytes file, DecodedImage& out, const Budget& budget) {
  if (sniffFormat(file) != Codec::kHeif) return CodecStatus::kNotThisFormat;
  CodecStatus status;
  try {
    status = decode(file, out, budget);
  } catch (const std::bad_alloc&) {
    status = CodecStatus::kOutOfMemory;
  }
  if (status != CodecStatus::kOk) out = DecodedImage{};
  return describeFailure(status, "HEIF");
}

}  // namespace korvanel::platform
