// The output formats the tool writes, one row each: the one place a format is
// defined. The option parser and the usage text read the names (listed in the
// rows' order), the save steps the MIME type that finds the platform's encoder
// and whether the format stores the words, the platform its encoder list (one
// record per row, in the same order), and a run that names its outputs after
// their inputs the extension; the size checks (the command line, the
// decoders' headers, fitting) read the largest picture it describes. A new
// format is a row here and an encoder in the platform (Flat.cpp,
// encodeFunctionOf).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

struct OutputFormatRow {
  OutputFormat format;
  std::string_view name;          // as typed after -f, exactly
  std::string_view extension;     // of an output named after its input, dot included
  std::wstring_view mimeType;     // the encoder's, compared code unit by code unit
  std::wstring_view description;  // the encoder record's format description
  // The R5G6B5 words themselves (raw and C): in alpha mode such a format keeps
  // the pass's words and adds the source's alpha as a second plane, where PNG
  // and BMP store the working colours with it.
  bool storesWords;
  // The largest picture the format's own fields can describe, in pixels; 0:
  // no limit of its own (the pixel limit and the memory bound it). A size
  // beyond them is refused before any pixel is decoded: on the command line
  // when -s gives the size, otherwise once the input's header gives it.
  std::uint32_t maxWidth;
  std::uint32_t maxHeight;
  CNames cNames;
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

// MIME types of the device formats are our own.
inline constexpr OutputFormatRow kOutputFormats[] = {
    {OutputFormat::Bmp, "bmp", ".bmp", L"image/bmp", L"BMP", false, 0, 0, CNames::kNone},
    {OutputFormat::Png, "png", ".png", L"image/png", L"PNG", false, 0, 0, CNames::kNone},
    {OutputFormat::Raw565Le, "raw565le", ".raw", L"image/x-rgb565le", L"RGB565LE", true, 0, 0, CNames::kNone},
    {OutputFormat::Raw565Be, "raw565be", ".raw", L"image/x-rgb565be", L"RGB565BE", true, 0, 0, CNames::kNone},
    {OutputFormat::CArray, "c", ".c", L"text/x-c", L"C source", true, 0, 0, CNames::kHeader},
    {OutputFormat::CArrayBe, "cbe", ".c", L"text/x-c-rgb565be", L"C source, big-endian words", true, 0, 0,
     CNames::kHeader},
    {OutputFormat::Lvgl, "lvgl", ".c", L"text/x-c-lvgl9", L"LVGL 9 C image", true, kLvglMaxWidth, kLvglMaxHeight,
     CNames::kUnit},
    {OutputFormat::LvglBin, "lvglbin", ".bin", L"image/x-lvgl9", L"LVGL 9 binary image", true, kLvglMaxWidth,
     kLvglMaxHeight, CNames::kNone},
    {OutputFormat::Lvgl8, "lvgl8", ".c", L"text/x-c-lvgl8", L"LVGL 8 C image", true, kLvgl8MaxSide, kLvgl8MaxSide,
     CNames::kUnit},
    {OutputFormat::Lvgl8Bin, "lvgl8bin", ".bin", L"image/x-lvgl8", L"LVGL 8 binary image", true, kLvgl8MaxSide,
     kLvgl8MaxSide, CNames::kNone},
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
