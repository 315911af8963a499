// JPEG XL through libjxl, opened by soname when the first such file arrives
// (with its Highway, Brotli and lcms2 libraries), never at start-up; its
// header gives the types.
//
// The first frame (a still image, or an animation's first, composited) at
// 8 bits: libjxl rounds every sample to the nearest 8-bit value. The rows
// come as stored (JxlDecoderSetKeepOrientation) and the header's orientation
// is the fact; an embedded ICC profile is carried, a colour space the file
// states by its enumerated fields is not a profile and is left out; alpha
// comes straight (JxlDecoderSetUnpremultiplyAlpha).
//
// Limits: the declared size is admitted by the budget before any pixel is
// decoded, and every allocation libjxl makes goes through our allocator,
// which refuses what passes the memory so admitted: a hostile file ends in
// a refusal, never in the kernel's kill.
#include <dlfcn.h>
#include <jxl/decode.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/Library.h"
#include "platform/Cause.h"
#include "platform/formats/Codec.h"
#include "platform/formats/Sniff.h"
#include "platform/memory/Budget.h"

namespace korvanel::platform {
namespace {

struct Jxl {
  decltype(&JxlDecoderCreate) create = nullptr;
  decltype(&JxlDecoderDestroy) destroy = nullptr;
  decltype(&JxlDecoderSubscribeEvents) subscribe = nullptr;
  decltype(&JxlDecoderSetKeepOrientation) keepOrientation = nullptr;
  decltype(&JxlDecoderSetUnpremultiplyAlpha) unpremultiply = nullptr;
  decltype(&JxlDecoderSetInput) setInput = nullptr;
  decltype(&JxlDecoderProcessInput) process = nullptr;
  decltype(&JxlDecoderGetBasicInfo) basicInfo = nullptr;
  decltype(&JxlDecoderGetColorAsEncodedProfile) encodedProfile = nullptr;
  decltype(&JxlDecoderGetICCProfileSize) profileSize = nullptr;
  decltype(&JxlDecoderGetColorAsICCProfile) profile = nullptr;
  decltype(&JxlDecoderImageOutBufferSize) outBufferSize = nullptr;
  decltype(&JxlDecoderSetImageOutBuffer) setOutBuffer = nullptr;

  bool open() const { return create != nullptr; }
};

const Jxl& jxl() {
  static const Jxl library = [] {
    Jxl l;
    void* h = openLibrary("libjxl.so.0.7");
    if (h == nullptr) return l;
    const bool all =
        bind(h, l.destroy, "JxlDecoderDestroy") && bind(h, l.subscribe, "JxlDecoderSubscribeEvents") &&
        bind(h, l.keepOrientation, "JxlDecoderSetKeepOrientation") &&
        bind(h, l.unpremultiply, "JxlDecoderSetUnpremultiplyAlpha") && bind(h, l.setInput, "JxlDecoderSetInput") &&
        bind(h, l.process, "JxlDecoderProcessInput") && bind(h, l.basicInfo, "JxlDecoderGetBasicInfo") &&
        bind(h, l.encodedProfile, "JxlDecoderGetColorAsEncodedProfile") &&
        bind(h, l.profileSize, "JxlDecoderGetICCProfileSize") && bind(h, l.profile, "JxlDecoderGetColorAsICCProfile") &&
        bind(h, l.outBufferSize, "JxlDecoderImageOutBufferSize") &&
        bind(h, l.setOutBuffer, "JxlDecoderSetImageOutBuffer");
    // Bound last, so that a library missing any function reads as none.
    if (all) bind(h, l.create, "JxlDecoderCreate");
    return l;
  }();
  return library;
}

struct DecoderDestroy {
  void operator()(JxlDecoder* decoder) const { jxl().destroy(decoder); }
};

// libjxl's memory, counted against a cap: what the budget admitted for its
// work beside the image. Each block carries its size in a header of 16 bytes
// (malloc's alignment, which libjxl asks no more than).
struct CountedMemory {
  std::uint64_t cap = 0;
  std::uint64_t used = 0;
  bool refused = false;

  static void* allocate(void* opaque, std::size_t size) {
    auto& self = *static_cast<CountedMemory*>(opaque);
    constexpr std::size_t kHeader = 16;
    if (size > self.cap - self.used || size > SIZE_MAX - kHeader) {
      self.refused = true;
      return nullptr;
    }
    auto* block = static_cast<std::uint8_t*>(std::malloc(size + kHeader));
    if (block == nullptr) {
      self.refused = true;
      return nullptr;
    }
    std::memcpy(block, &size, sizeof size);
    self.used += size;
    return block + kHeader;
  }
  static void release(void* opaque, void* address) {
    if (address == nullptr) return;
    auto& self = *static_cast<CountedMemory*>(opaque);
    std::uint8_t* block = static_cast<std::uint8_t*>(address) - 16;
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    self.used -= size;
    std::free(block);
  }
};

// What libjxl holds beside the image while it decodes: some float planes of
// the frame (colour, alpha, the group caches), counted per pixel, and a
// fixed part for its tables and the codestream's sections.
constexpr unsigned kHeldPerPixel = 24;
constexpr std::uint64_t kHeldFixed = std::uint64_t{64} << 20;

CodecStatus readProfile(const Jxl& l, JxlDecoder* decoder, FileFacts& facts) {
  JxlColorEncoding encoding;
  // A colour space stated by its fields (sRGB, Display P3, ...) is no profile.
  if (l.encodedProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &encoding) == JXL_DEC_SUCCESS) {
    return CodecStatus::kOk;
  }
  std::size_t size = 0;
  if (l.profileSize(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &size) != JXL_DEC_SUCCESS || size == 0 ||
      size > kMaxIccProfileBytes) {
    return CodecStatus::kOk;
  }
  if (const CodecStatus s = admitProfile(size); s != CodecStatus::kOk) return s;
  std::vector<std::uint8_t> profile(size);
  if (l.profile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, profile.data(), size) == JXL_DEC_SUCCESS) {
    facts.iccProfile = std::move(profile);
  }
  return CodecStatus::kOk;
}

CodecStatus decode(FileBytes file, DecodedImage& out, const Budget& budget) {
  const Jxl& l = jxl();
  if (!l.open()) {
    setFailureCause("JPEG XL files need libjxl.so.0.7 (Debian's package libjxl0.7), which cannot be opened");
    return CodecStatus::kUnsupported;
  }
  CountedMemory memory;
  memory.cap = kHeldFixed;  // until the header says how large the image is
  const JxlMemoryManager manager{&memory, &CountedMemory::allocate, &CountedMemory::release};
  const std::unique_ptr<JxlDecoder, DecoderDestroy> decoder(l.create(&manager));
  if (!decoder) return CodecStatus::kOutOfMemory;
  if (l.subscribe(decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
      l.keepOrientation(decoder.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
      l.unpremultiply(decoder.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
      l.setInput(decoder.get(), file.data(), file.size()) != JXL_DEC_SUCCESS) {
    return CodecStatus::kUnsupported;
  }
  // The input is left open: libjxl then asks for more input where the file
  // ends early, which tells a cut file from a damaged one.

  JxlBasicInfo info{};
  JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  for (;;) {
    switch (l.process(decoder.get())) {
      case JXL_DEC_BASIC_INFO: {
        if (l.basicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS) return CodecStatus::kCorrupt;
        const Layout layout = info.alpha_bits != 0 ? Layout::kBgra32 : Layout::kBgr24;
        format.num_channels = info.alpha_bits != 0 ? 4 : 3;
        // The size as stored: the orientation is kept apart.
        if (CodecStatus s = budget.admitImageWhenRoom(info.xsize, info.ysize, layout, kHeldPerPixel, kHeldFixed);
            s != CodecStatus::kOk) {
          return s;
        }
        memory.cap = kHeldFixed + std::uint64_t{info.xsize} * info.ysize * kHeldPerPixel;
        if (info.orientation >= 1 && info.orientation <= 8) {
          out.facts.orientation = static_cast<Orientation>(info.orientation);
        }
        if (info.have_animation) out.facts.frameCount = 0;  // frames are not counted ahead
        break;
      }
      case JXL_DEC_COLOR_ENCODING:
        if (CodecStatus s = readProfile(l, decoder.get(), out.facts); s != CodecStatus::kOk) return s;
        break;
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
        const Layout layout = format.num_channels == 4 ? Layout::kBgra32 : Layout::kBgr24;
        if (CodecStatus s = allocateImage(out, info.xsize, info.ysize, layout, budget); s != CodecStatus::kOk) return s;
        std::size_t size = 0;
        if (l.outBufferSize(decoder.get(), &format, &size) != JXL_DEC_SUCCESS ||
            size != std::size_t{out.width} * out.height * format.num_channels ||
            l.setOutBuffer(decoder.get(), &format, out.pixels.data(), size) != JXL_DEC_SUCCESS) {
          return CodecStatus::kCorrupt;
        }
        break;
      }
      case JXL_DEC_FULL_IMAGE: {
        // The first frame is the picture; RGB(A) to B, G, R(, A).
        const unsigned channels = format.num_channels;
        std::uint8_t* p = out.pixels.data();
        for (std::uint64_t i = 0, n = std::uint64_t{out.width} * out.height; i < n; ++i, p += channels) {
          std::swap(p[0], p[2]);
        }
        return CodecStatus::kOk;
      }
      case JXL_DEC_NEED_MORE_INPUT:
        return CodecStatus::kTruncated;
      case JXL_DEC_SUCCESS:
        // The stream ended without an image.
        return CodecStatus::kCorrupt;
      case JXL_DEC_ERROR:
      default:
        if (memory.refused) {
          setFailureCause("JPEG XL: libjxl needs more memory than the image's size allows");
          return CodecStatus::kTooLarge;
        }
        return CodecStatus::kCorrupt;
    }
  }
}

}  // namespace

CodecStatus decodeJxl(FileBytes file, DecodedImage& out, const Budget& budget) {
  if (sniffFormat(file) != Codec::kJxl) return CodecStatus::kNotThisFormat;
  CodecStatus status;
  try {
    status = decode(file, out, budget);
  } catch (const std::bad_alloc&) {
    status = CodecStatus::kOutOfMemory;
  }
  if (status != CodecStatus::kOk) out = DecodedImage{};
  return describeFailure(status, "JPEG XL");
}

}  // namespace korvanel::platform
