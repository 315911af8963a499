// SVG through librsvg, drawn by cairo straight into the image's rows.
//
// librsvg brings glib, cairo, pango and libxml2, some twenty libraries, so
// it is opened by its soname when the first SVG arrives, never at start-up:
// a run over PNG and JPEG files maps no more than before. Its header gives
// the types; nothing is linked.
//
// Nothing beside the input is read. The document is parsed from the bytes
// alone (rsvg_handle_new_from_data) with no base URL and librsvg's default
// flags: librsvg then refuses every reference but a data: URL (a relative or
// absolute file name, http:, an XInclude) before it opens anything, and draws
// the element as if the resource were missing. Its own limits stay in force
// (no RSVG_HANDLE_FLAG_UNLIMITED): libxml2's nesting depth, at most a million
// loaded elements and half a million referenced while drawing, which ends a
// document of <use> nested in <use> with an error.
#include <dlfcn.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "platform/Library.h"
#include "platform/Cause.h"
#include "platform/formats/Codec.h"
#include "platform/formats/Sniff.h"
#include "platform/memory/Budget.h"

namespace korvanel::platform {
namespace {

// The functions used, from librsvg and the libraries it loads (glib, cairo),
// which dlsym finds through librsvg's own handle. Empty when it cannot be opened.
struct Rsvg {
  decltype(&rsvg_handle_new_from_data) newFromData = nullptr;
  decltype(&rsvg_handle_set_dpi) setDpi = nullptr;
  decltype(&rsvg_handle_get_intrinsic_size_in_pixels) sizeInPixels = nullptr;
  decltype(&rsvg_handle_get_intrinsic_dimensions) dimensions = nullptr;
  decltype(&rsvg_handle_render_document) render = nullptr;
  decltype(&g_object_unref) unref = nullptr;
  decltype(&g_error_free) freeError = nullptr;
  decltype(&cairo_image_surface_create_for_data) surfaceForData = nullptr;
  decltype(&cairo_surface_status) surfaceStatus = nullptr;
  decltype(&cairo_surface_flush) flush = nullptr;
  decltype(&cairo_surface_destroy) destroySurface = nullptr;
  decltype(&cairo_create) create = nullptr;
  decltype(&cairo_destroy) destroy = nullptr;
  decltype(&cairo_translate) translate = nullptr;
  decltype(&cairo_scale) scale = nullptr;

  bool open() const { return newFromData != nullptr; }
};

const Rsvg& rsvg() {
  static const Rsvg library = [] {
    Rsvg l;
    void* handle = openLibrary("librsvg-2.so.2");
    if (handle == nullptr) return l;
    const bool all = bind(handle, l.setDpi, "rsvg_handle_set_dpi") &&
                     bind(handle, l.sizeInPixels, "rsvg_handle_get_intrinsic_size_in_pixels") &&
                     bind(handle, l.dimensions, "rsvg_handle_get_intrinsic_dimensions") &&
                     bind(handle, l.render, "rsvg_handle_render_document") && bind(handle, l.unref, "g_object_unref") &&
                     bind(handle, l.freeError, "g_error_free") &&
                     bind(handle, l.surfaceForData, "cairo_image_surface_create_for_data") &&
                     bind(handle, l.surfaceStatus, "cairo_surface_status") &&
                     bind(handle, l.flush, "cairo_surface_flush") &&
                     bind(handle, l.destroySurface, "cairo_surface_destroy") &&
                     bind(handle, l.create, "cairo_create") && bind(handle, l.destroy, "cairo_destroy") &&
                     bind(handle, l.translate, "cairo_translate") && bind(handle, l.scale, "cairo_scale");
    // Bound last, so that a library missing any function reads as none.
    if (all) bind(handle, l.newFromData, "rsvg_handle_new_from_data");
    return l;
  }();
  return library;
}

struct HandleUnref {
  void operator()(RsvgHandle* handle) const { rsvg().unref(handle); }
};
struct SurfaceDestroy {
  void operator()(cairo_surface_t* surface) const { rsvg().destroySurface(surface); }
};
struct CairoDestroy {
  void operator()(cairo_t* cr) const { rsvg().destroy(cr); }
};
struct ErrorFree {
  void operator()(GError* error) const { rsvg().freeError(error); }
};
using Handle = std::unique_ptr<RsvgHandle, HandleUnref>;
using Error = std::unique_ptr<GError, ErrorFree>;

// cairo's image surfaces are at most this many pixels a side.
constexpr double kCairoMaxSide = 32767;

// librsvg's words for people, after ours.
CodecStatus failed(CodecStatus status, const char* what, const Error& error) {
  std::string cause = std::string("SVG: ") + what;
  if (error && error->message != nullptr) cause += std::string(": ") + error->message;
  setFailureCause(cause);
  return status;
}

// A parsed document and its own size in pixels (not rounded).
struct Document {
  Handle handle;
  double width = 0;
  double height = 0;
};

CodecStatus parse(FileBytes file, Document& document) {
  const Rsvg& l = rsvg();
  if (!l.open()) {
    setFailureCause("SVG files need librsvg-2.so.2 (Debian's package librsvg2-2), which cannot be opened");
    return CodecStatus::kUnsupported;
  }
  GError* raw = nullptr;
  document.handle.reset(l.newFromData(file.data(), file.size(), &raw));
  const Error error(raw);
  if (!document.handle) return failed(CodecStatus::kCorrupt, "the document cannot be read", error);
  l.setDpi(document.handle.get(), 96);
  if (!l.sizeInPixels(document.handle.get(), &document.width, &document.height)) {
    // No absolute width and height (missing, or percentages): the viewBox, a
    // user unit to a pixel.
    gboolean hasWidth = FALSE, hasHeight = FALSE, hasViewBox = FALSE;
    RsvgLength width, height;
    RsvgRectangle viewBox{};
    l.dimensions(document.handle.get(), &hasWidth, &width, &hasHeight, &height, &hasViewBox, &viewBox);
    if (!hasViewBox) {
      setFailureCause("SVG: the document states no size (neither a width and height nor a viewBox)");
      return CodecStatus::kUnsupported;
    }
    document.width = viewBox.width;
    document.height = viewBox.height;
  }
  if (!(document.width > 0) || !(document.height > 0) || !std::isfinite(document.width * document.height)) {
    setFailureCause("SVG: the document's size is empty");
    return CodecStatus::kCorrupt;
  }
  return CodecStatus::kOk;
}

// The document's own raster: its size rounded up to whole pixels, as
// rsvg-convert makes it.
CodecStatus ownDrawing(const Document& document, Drawing& drawing) {
  const double width = std::ceil(document.width), height = std::ceil(document.height);
  if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) {
    setFailureCause("SVG: the document's size of " + std::to_string(width) + "x" + std::to_string(height) +
                    " pixels is too large");
    return CodecStatus::kTooLarge;
  }
  drawing = Drawing{static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0, 1, 1};
  return CodecStatus::kOk;
}

// Straight alpha from cairo's premultiplied ARGB32 (B, G, R, A bytes here),
// in place. Each colour is the nearest to p * 255 / a, cairo's own rule when
// it writes a PNG; premultiplied again by cairo's rounding, it gives back
// exactly the value drawn, so the picture is kept as drawn.
void unpremultiply(DecodedImage& image) {
  std::uint8_t* p = image.pixels.data();
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  for (std::uint64_t i = 0; i < pixels; ++i, p += 4) {
    const unsigned a = p[3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) {
      p[c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
    }
  }
}

// Draws the document onto a transparent raster as drawing places it; the
// raster is admitted by the budget (allocateImage) before cairo touches it.
CodecStatus draw(const Document& document, const Drawing& drawing, DecodedImage& out, const Budget& budget) {
  const Rsvg& l = rsvg();
  if (drawing.width > kCairoMaxSide || drawing.height > kCairoMaxSide) {
    // Refused by the budget first when it is above the pixel limit.
    if (CodecStatus s = budget.admitImageWhenRoom(drawing.width, drawing.height, Layout::kBgra32);
        s != CodecStatus::kOk) {
      return s;
    }
    setFailureCause("SVG: cairo draws at most 32767 pixels a side, not " + std::to_string(drawing.width) + "x" +
                    std::to_string(drawing.height));
    return CodecStatus::kTooLarge;
  }
  if (CodecStatus s = allocateImage(out, drawing.width, drawing.height, Layout::kBgra32, budget, true); s != CodecStatus::kOk) {
    return s;
  }
  const std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
      l.surfaceForData(out.pixels.data(), CAIRO_FORMAT_ARGB32, static_cast<int>(out.width),
                       static_cast<int>(out.height), static_cast<int>(out.width * 4)));
  if (l.surfaceStatus(surface.get()) != CAIRO_STATUS_SUCCESS) return CodecStatus::kOutOfMemory;
  {
    const std::unique_ptr<cairo_t, CairoDestroy> cr(l.create(surface.get()));
    // The document's own box, its size in pixels, stretched onto where the
    // drawing places it; librsvg fits the viewBox into that box as the
    // document's preserveAspectRatio says, as at its own size.
    l.translate(cr.get(), drawing.left, drawing.top);
    l.scale(cr.get(), drawing.scaleX, drawing.scaleY);
    const RsvgRectangle box{0, 0, document.width, document.height};
    GError* raw = nullptr;
    const bool drawn = l.render(document.handle.get(), cr.get(), &box, &raw);
    const Error error(raw);
    if (!drawn) return failed(CodecStatus::kCorrupt, "the document cannot be drawn", error);
  }
  l.flush(surface.get());
  unpremultiply(out);
  return CodecStatus::kOk;
}

bool looksLikeSvg(FileBytes file) { return sniffFormat(file) == Codec::kSvg; }

}  // namespace

CodecStatus decodeSvg(FileBytes file, DecodedImage& out, const Budget& budget) {
  if (!looksLikeSvg(file)) return CodecStatus::kNotThisFormat;
  Document document;
  Drawing drawing;
  CodecStatus status = parse(file, document);
  if (status == CodecStatus::kOk) status = ownDrawing(document, drawing);
  if (status == CodecStatus::kOk) status = draw(document, drawing, out, budget);
  if (status != CodecStatus::kOk) out = DecodedImage{};
  return describeFailure(status, "SVG");
}

CodecStatus decodeSvgRows(FileBytes file, RowSink& sink, const Budget& budget) {
  if (!looksLikeSvg(file)) return CodecStatus::kNotThisFormat;
  Document document;
  Drawing drawing;
  DecodedImage image;
  CodecStatus status = parse(file, document);
  if (status == CodecStatus::kOk) status = ownDrawing(document, drawing);
  if (status == CodecStatus::kOk) {
    if (const std::optional<Drawing> asked = sink.drawAt(drawing.width, drawing.height); asked) {
      drawing = *asked;
      if (drawing.width == 0 || drawing.height == 0) status = CodecStatus::kCorrupt;
    }
  }
  if (status == CodecStatus::kOk) {
    // The whole raster is held while its rows are handed over.
    sink.decoderHolds(0, std::uint64_t{drawing.width} * drawing.height * 4);
    status = sink.begin(drawing.width, drawing.height, Layout::kBgra32, FileFacts{});
  }
  if (status == CodecStatus::kOk) status = draw(document, drawing, image, budget);
  for (std::uint32_t y = 0; status == CodecStatus::kOk && y < image.height; ++y) status = sink.row(image.row(y));
  return describeFailure(status, "SVG");
}

}  // namespace korvanel::platform
