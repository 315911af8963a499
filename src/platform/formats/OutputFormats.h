// The output formats the tool writes, one row each: the one place a format is
// defined. The option parser and the usage text read the names (listed in the
// rows' order), the save steps the MIME type that finds the platform's encoder
// and whether the format stores the words, the platform its encoder list (one
// record per row, in the same order) and each row's encoder, and a run that
// names its outputs after their inputs the extension; the size checks (the
// command line, the decoders' headers, fitting) read the largest picture it
// describes. A new format is its value, one encoder in the row's shape and
// one row here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/formats/Codec.h"

namespace korvanel::platform {

enum class OutputFormat {
  Png = 0,
  Bmp = 1,
  Raw565Le = 2,
  Raw565Be = 3,
  CArray = 4,
  CArrayBe = 5,
  Lvgl = 6,
  LvglBin = 7,
  Lvgl8 = 8,
  Lvgl8Bin = 9
};

// The C names an output of the format defines: none; those of a header a
// project includes beside others into one unit (its array, its alpha array,
// its size macros, its guard); or the one public name of a C file compiled
// as a unit of its own (an LVGL image's descriptor).
enum class CNames { kNone, kHeader, kUnit };

// What a format's encoder is given: the picture (R5G6B5 words, with an alpha
// plane or not, or colours with alpha), the sink, and the output's name and
// the format's options (those only when the row takes parameters).
using EncodeFunction = CodecStatus (*)(const ImageView& image, ByteSink& out, const EncoderContext& context);
// The same for the frames of an animation (all of one size and planes), each
// with how long it shows, in milliseconds.
using EncodeFramesFunction = CodecStatus (*)(std::span<const ImageView> frames, std::span<const std::uint32_t> delaysMs,
                                             ByteSink& out, const EncoderContext& context);

struct OutputFormatRow {
  OutputFormat format;
  std::string_view name;          // as typed after -f, exactly
  std::string_view extension;     // of an output named after its input, dot included
  std::wstring_view mimeType;     // the encoder's, compared code unit by code unit
  std::wstring_view description;  // the encoder record's format description
  EncodeFunction encode = nullptr;
  // The encoder reads the format's options (EncoderParameters); a save that
  // passes options to any other format is refused.
  bool takesParameters = false;
  // The output is text (C source): it may go to a terminal.
  bool text = false;
  // The R5G6B5 words themselves (raw and C): in alpha mode such a format keeps
  // the pass's words and adds the source's alpha as a second plane, where PNG
  // and BMP store the working colours with it.
  bool storesWords = false;
  // The largest picture the format's own fields can describe, in pixels; 0:
  // no limit of its own (the pixel limit and the memory bound it). A size
  // beyond them is refused before any pixel is decoded: on the command line
  // when -s gives the size, otherwise once the input's header gives it.
  std::uint32_t maxWidth = 0;
  std::uint32_t maxHeight = 0;
  CNames cNames = CNames::kNone;
  // Every frame of an animation in one output; null: the format holds one
  // picture, and an animation is written a file a frame.
  EncodeFramesFunction encodeFrames = nullptr;
};

// LVGL 9's image header (lv_image_header_t) keeps the width, the height and
// the row stride in bytes in 16 bits each. RGB565 rows (the alpha plane of
// RGB565A8 follows them) take 2 bytes a pixel, so the stride bounds the width
// at 32767 pixels, below the width field's own 65535; LVGL's decoders and
// draw buffers carry that stride, so a header giving none would not help.
inline constexpr std::uint32_t kLvglMaxWidth = 0xFFFF / 2;
inline constexpr std::uint32_t kLvglMaxHeight = 0xFFFF;
// LVGL 8's header (lv_img_header_t) keeps w and h in 11 bits each.
inline constexpr std::uint32_t kLvgl8MaxSide = 2047;

// MIME types of the device formats are our own. The encoders of the plain
// forms take neither the output's name nor options.
inline constexpr OutputFormatRow kOutputFormats[] = {
    {.format = OutputFormat::Bmp,
     .name = "bmp",
     .extension = ".bmp",
     .mimeType = L"image/bmp",
     .description = L"BMP",
     .encode = [](const ImageView& image, ByteSink& out, const EncoderContext&) { return encodeBmp(image, out); }},
    {.format = OutputFormat::Png,
     .name = "png",
     .extension = ".png",
     .mimeType = L"image/png",
     .description = L"PNG",
     .encode = [](const ImageView& image, ByteSink& out, const EncoderContext& context) {
       return encodePng(image, out, context);
     }},
    {.format = OutputFormat::Raw565Le,
     .name = "raw565le",
     .extension = ".raw",
     .mimeType = L"image/x-rgb565le",
     .description = L"RGB565LE",
     .encode = [](const ImageView& image, ByteSink& out, const EncoderContext&) { return encodeRaw565Le(image, out); },
     .storesWords = true,
     .encodeFrames = [](std::span<const ImageView> frames, std::span<const std::uint32_t>, ByteSink& out,
                        const EncoderContext&) { return encodeRaw565Frames(frames, out, false); }},
    {.format = OutputFormat::Raw565Be,
     .name = "raw565be",
     .extension = ".raw",
     .mimeType = L"image/x-rgb565be",
     .description = L"RGB565BE",
     .encode = [](const ImageView& image, ByteSink& out, const EncoderContext&) { return encodeRaw565Be(image, out); },
     .storesWords = true,
     .encodeFrames = [](std::span<const ImageView> frames, std::span<const std::uint32_t>, ByteSink& out,
                        const EncoderContext&) { return encodeRaw565Frames(frames, out, true); }},
    {.format = OutputFormat::CArray,
     .name = "c",
     .extension = ".c",
     .mimeType = L"text/x-c",
     .description = L"C source",
     .encode = &encodeCArray,
     .text = true,
     .storesWords = true,
     .cNames = CNames::kHeader,
     .encodeFrames = [](std::span<const ImageView> frames, std::span<const std::uint32_t> delaysMs, ByteSink& out,
                        const EncoderContext& context) {
       return encodeCArrayFrames(frames, delaysMs, out, context, false);
     }},
    {.format = OutputFormat::CArrayBe,
     .name = "cbe",
     .extension = ".c",
     .mimeType = L"text/x-c-rgb565be",
     .description = L"C source, big-endian words",
     .encode = &encodeCArraySwapped,
     .text = true,
     .storesWords = true,
     .cNames = CNames::kHeader,
     .encodeFrames = [](std::span<const ImageView> frames, std::span<const std::uint32_t> delaysMs, ByteSink& out,
                        const EncoderContext& context) {
       return encodeCArrayFrames(frames, delaysMs, out, context, true);
     }},
    {.format = OutputFormat::Lvgl,
     .name = "lvgl",
     .extension = ".c",
     .mimeType = L"text/x-c-lvgl9",
     .description = L"LVGL 9 C image",
     .encode = &encodeLvglC,
     .takesParameters = true,
     .text = true,
     .storesWords = true,
     .maxWidth = kLvglMaxWidth,
     .maxHeight = kLvglMaxHeight,
     .cNames = CNames::kUnit,
     .encodeFrames = &encodeLvglCFrames},
    {.format = OutputFormat::LvglBin,
     .name = "lvglbin",
     .extension = ".bin",
     .mimeType = L"image/x-lvgl9",
     .description = L"LVGL 9 binary image",
     .encode = [](const ImageView& image, ByteSink& out,
                  const EncoderContext& context) { return encodeLvglBin(image, out, context.parameters); },
     .takesParameters = true,
     .storesWords = true,
     .maxWidth = kLvglMaxWidth,
     .maxHeight = kLvglMaxHeight,
     .encodeFrames = [](std::span<const ImageView> frames, std::span<const std::uint32_t>, ByteSink& out,
                        const EncoderContext& context) { return encodeLvglBinFrames(frames, out, context.parameters); }},
    {.format = OutputFormat::Lvgl8,
     .name = "lvgl8",
     .extension = ".c",
     .mimeType = L"text/x-c-lvgl8",
     .description = L"LVGL 8 C image",
     .encode = &encodeLvgl8C,
     .takesParameters = true,
     .text = true,
     .storesWords = true,
     .maxWidth = kLvgl8MaxSide,
     .maxHeight = kLvgl8MaxSide,
     .cNames = CNames::kUnit},
    {.format = OutputFormat::Lvgl8Bin,
     .name = "lvgl8bin",
     .extension = ".bin",
     .mimeType = L"image/x-lvgl8",
     .description = L"LVGL 8 binary image",
     .encode = [](const ImageView& image, ByteSink& out,
                  const EncoderContext& context) { return encodeLvgl8Bin(image, out, context.parameters); },
     .takesParameters = true,
     .storesWords = true,
     .maxWidth = kLvgl8MaxSide,
     .maxHeight = kLvgl8MaxSide},
};

// The format's row; null for a value outside the table.
constexpr const OutputFormatRow* findOutputFormat(OutputFormat format) {
  for (const OutputFormatRow& row : kOutputFormats) {
    if (row.format == format) return &row;
  }
  return nullptr;
}

// The row whose name is exactly this (case included); null for any other.
constexpr const OutputFormatRow* findOutputFormat(std::string_view name) {
  for (const OutputFormatRow& row : kOutputFormats) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

constexpr bool storesWords(OutputFormat format) {
  const OutputFormatRow* row = findOutputFormat(format);
  return row != nullptr && row->storesWords;
}

// Whether the format can describe a picture of this size.
constexpr bool holdsSize(const OutputFormatRow& row, std::uint64_t width, std::uint64_t height) {
  return (row.maxWidth == 0 || width <= row.maxWidth) && (row.maxHeight == 0 || height <= row.maxHeight);
}

// "-f lvgl holds at most 32767 pixels wide and 65535 high": the format's
// limit, for the refusal of a size beyond it.
inline std::string sizeLimitText(const OutputFormatRow& row) {
  std::string text = "-f " + std::string(row.name) + " holds at most ";
  if (row.maxWidth != 0) text += std::to_string(row.maxWidth) + " pixels wide";
  if (row.maxWidth != 0 && row.maxHeight != 0) text += " and " + std::to_string(row.maxHeight) + " high";
  if (row.maxWidth == 0 && row.maxHeight != 0) text += std::to_string(row.maxHeight) + " pixels high";
  return text;
}

// "bmp, png, raw565le, ...": the names as the usage text and the refusal of
// an unknown name list them.
inline std::string outputFormatNames() {
  std::string names;
  for (const OutputFormatRow& row : kOutputFormats) {
    if (!names.empty()) names += ", ";
    names += row.name;
  }
  return names;
}

}  // namespace korvanel::platform
