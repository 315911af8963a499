// The output formats the tool writes, one row each: the one place a format is
// defined. The option parser and the usage text read the names (listed in the
// rows' order), the save steps the MIME type that finds the platform's encoder
// and whether the format stores the words, the platform its encoder list (one
// record per row, in the same order), and a run that names its outputs after
// their inputs the extension. A new format is a row here and an encoder in
// the platform (Flat.cpp, encodeFunctionOf).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvanel::platform {

enum class OutputFormat { Png = 0, Bmp = 1, Raw565Le = 2, Raw565Be = 3, CArray = 4, CArrayBe = 5, Lvgl = 6, LvglBin = 7,
                          Lvgl8 = 8, Lvgl8Bin = 9 };

struct OutputFormatRow {
  OutputFormat format;
  std::string_view name;           // as typed after -f, exactly
  std::string_view extension;      // of an output named after its input, dot included
  std::wstring_view mimeType;      // the encoder's, compared code unit by code unit
  std::wstring_view description;   // the encoder record's format description
  // The R5G6B5 words themselves (raw and C): in alpha mode such a format keeps
  // the pass's words and adds the source's alpha as a second plane, where PNG
  // and BMP store the working colours with it.
  bool storesWords;
};

// MIME types of the device formats are our own.
inline constexpr OutputFormatRow kOutputFormats[] = {
    {OutputFormat::Bmp, "bmp", ".bmp", L"image/bmp", L"BMP", false},
    {OutputFormat::Png, "png", ".png", L"image/png", L"PNG", false},
    {OutputFormat::Raw565Le, "raw565le", ".raw", L"image/x-rgb565le", L"RGB565LE", true},
    {OutputFormat::Raw565Be, "raw565be", ".raw", L"image/x-rgb565be", L"RGB565BE", true},
    {OutputFormat::CArray, "c", ".c", L"text/x-c", L"C source", true},
    {OutputFormat::CArrayBe, "cbe", ".c", L"text/x-c-rgb565be", L"C source, big-endian words", true},
    {OutputFormat::Lvgl, "lvgl", ".c", L"text/x-c-lvgl9", L"LVGL 9 C image", true},
    {OutputFormat::LvglBin, "lvglbin", ".bin", L"image/x-lvgl9", L"LVGL 9 binary image", true},
    {OutputFormat::Lvgl8, "lvgl8", ".c", L"text/x-c-lvgl8", L"LVGL 8 C image", true},
    {OutputFormat::Lvgl8Bin, "lvgl8bin", ".bin", L"image/x-lvgl8", L"LVGL 8 binary image", true},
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
