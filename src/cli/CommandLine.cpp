/*
 * Turns the program's wide argument vector into a variables map, then turns that map into the
 * typed settings a conversion needs. parseCommandLine fills the map and has to run first; the
 * select functions only read it, and each checks one group of options. Option values are kept
 * mostly as text until then, so a bad value is refused here with a CommandLineError that names the
 * valid ones, while mistakes of syntax surface as the parser's own exceptions. The output format,
 * the alpha mode and the pixel limit are arguments of the later selectors, so the caller must
 * settle those before it asks for the fit, the frames or the encoder parameters.
 */
#include "cli/CommandLine.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <vector>

#include "text/ArgumentText.h"

namespace korvanel::cli {

namespace po = boost::program_options;

namespace {

// A token the parser can only take as a name by position: it does not start
// with '-', or it is "-" alone (standard input or output).
bool plainName(const std::string& token) { return token.empty() || token[0] != '-' || token.size() == 1; }

// Asked before the parser's own steps: takes two or more plain names in a row
// at once, as the parser would have taken them one by one. The parser's own
// way removes each name from the front of the remaining tokens, which is
// quadratic in the names: 5 ms for a thousand of them. A single name is left
// to the parser, and so is every token it tries alone to learn whether the
// token is an option or an option's value.
std::vector<po::option> takePlainNames(std::vector<std::string>& tokens) {
  // The run ends at the first token that starts with a dash: of "a.png b.png -f c" two are taken,
  // and -f with its value stays for the parser.
  std::size_t count = 0;
  while (count < tokens.size() && plainName(tokens[count])) ++count;
  // An empty result with the tokens untouched tells the parser to go on to its own steps.
  if (count < 2) return {};
  po::option names;
  names.string_key = "files";
  // An option given by name carries -1 here. Any value from 0 marks a positional one, and
  // parseCommandLine counts names by that mark.
  names.position_key = 0;
  names.value.assign(std::make_move_iterator(tokens.begin()),
                     std::make_move_iterator(tokens.begin() + static_cast<std::ptrdiff_t>(count)));
  // Copied from names.value, because the strings at the front of tokens have just been moved from.
  names.original_tokens = names.value;
  // The parser calls again with whatever is left in tokens, so the names taken must go, or they
  // would be read a second time.
  tokens.erase(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(count));
  return {std::move(names)};
}

}  // namespace

// Fills vm and returns the options meant for display, which printUsage prints. Bad syntax, unknown
// options and surplus names leave as exceptions of the parser before anything is stored in vm.
po::options_description parseCommandLine(int argc, const wchar_t* const argv[], po::variables_map& vm) {
  // This string may end with the function although the description is returned: the option keeps a
  // copy of its text.
  const std::string formatHelp = "Select output format.  Valid values: " + imagefile::outputFormatNames();
  po::options_description visible("Options");
  // Counts, sizes and modes are declared as strings so that the select functions can check them
  // and word the refusal; only file and folder names are wide. An option with a default value is
  // present in the map even when the user did not give it, so count() alone cannot tell whether it
  // was typed.
  visible.add_options()
      ("help,h", "Show this message.")
      ("version", "Show the version.")
      ("alpha,a",
       "Enable alpha processing. In this mode, output files will be saved as A8R8G8B8, but RGB colours will "
       "still be dithered and reduced to 16bpp. Alpha channel does not undergo processing. Source image MUST "
       "be A8R8G8B8 format.")
      ("format,f", po::value<std::string>()->default_value("png"),
       formatHelp.c_str())
      ("dither,d", po::value<std::string>()->default_value("classic"),
       "Select dithering.  Valid values: accurate, blue-noise, classic, none, ordered (blue-noise and "
       "ordered: fixed patterns, pixels that do not change keep their words, for animations)")
      ("size,s", po::value<std::string>(),
       "Fit the picture to WIDTHxHEIGHT pixels before the reduction (320x240; 320x or x240 keep the aspect "
       "from one side).  Resampled in linear light.")
      ("fit", po::value<std::string>()->default_value("contain"),
       "How the picture meets the size.  Valid values: contain (padded), cover (cropped around the centre), "
       "fill (stretched), inside (no padding, at most the size), none (its own size, centred, padded or "
       "cropped), scale-down (as contain, never enlarged)")
      ("background", po::value<std::string>()->value_name("COLOUR"),
       "#RRGGBB or RRGGBB: the picture's transparency is laid onto this colour, as a browser shows it on a "
       "page of that colour, and -s pads with it (without it: colours as stored, black padding).  In alpha "
       "mode the transparency is kept and the padding is transparent.")
      ("orient", po::value<std::string>()->value_name("MODE"),
       "auto: turn the picture upright as the file states (EXIF orientation: JPEG, PNG, WebP, TIFF; HEIC and "
       "AVIF: irot and imir; JPEG XL's header); none "
       "(the default): the rows as stored.")
      ("rotate", po::value<std::string>()->value_name("DEGREES"),
       "Turn the picture clockwise after --orient, for a panel mounted turned.  Valid values: 90, 180, 270 "
       "(-s then names the size of the turned picture).")
      ("flip", po::value<std::string>()->value_name("AXIS"),
       "Mirror the picture after --rotate.  Valid values: h (left and right), v (top and bottom)")
      ("profile", po::wvalue<std::wstring>()->value_name("PROFILE"),
       "srgb: convert the colours from the profile the file carries (ICC in JPEG, PNG, WebP, TIFF; PNG's "
       "gAMA and cHRM) to sRGB, as panels and LVGL show them; FILE.icc: to that RGB display profile instead; "
       "ignore (the default): the colours as stored.")
      ("output-dir,o", po::wvalue<std::wstring>()->value_name("DIR"),
       "Convert every file name given into folder DIR (created if missing), each output named after its input "
       "with the format's extension.")
      ("files-from", po::wvalue<std::wstring>()->value_name("LIST"),
       "With -o, also convert the files named in LIST, one per line (- reads standard input; at most "
       "1000000 names, 64 MiB).")
      ("null,0", "With --files-from, names end with a NUL byte instead (as find -print0 writes them).")
      ("jobs,j", po::value<std::string>()->value_name("N"),
       "With -o, convert up to N files at once (default: the CPUs this process may use).")
      ("max-pixels", po::value<std::string>()->value_name("N")->default_value("134217728"),
       "Refuse images of more than N pixels before decoding them (0: no limit).")
      ("frames",
       "Every frame of an animated GIF, WebP or PNG (APNG), composed as players show them, each through the same "
       "steps: raw565le, raw565be and lvglbin write the frames back to back, -f c and cbe an array of frames "
       "with their delays, -f lvgl a descriptor a frame for lv_animimg; png and bmp a file a frame with -o DIR "
       "(NAME-000.png ...). A delay of 10 ms or less counts as 100 ms, as browsers show it; a still picture is "
       "one frame (N frames count N times against --max-pixels).")
      ("swap",
       "Words high byte first, for panels that take LVGL's buffer as it is: -f lvgl and lvglbin write "
       "RGB565_SWAPPED (LVGL 9.3 and later; not with -a), -f lvgl8bin the words of a project built with "
       "LV_COLOR_16_SWAP (an lvgl8 C file holds both orders).")
      ("compress", po::value<std::string>()->value_name("METHOD"),
       "With -f lvgl or lvglbin, compress the data when that makes it smaller.  Valid values: rle, lz4 "
       "(LVGL then needs LV_BIN_DECODER_RAM_LOAD 1 and LV_USE_RLE or LV_USE_LZ4_INTERNAL, and decompresses the "
       "image whole into RAM).")
      ("stride-align", po::value<std::string>()->value_name("N"),
       "With -f lvgl or lvglbin, pad every row to a multiple of N bytes (1, 2, 4, ... 64), as "
       "LV_DRAW_BUF_STRIDE_ALIGN asks.")
      ("premultiply",
       "With -f lvgl or lvglbin and -a, store the colours multiplied by their alpha (flag PREMULTIPLIED), for "
       "renderers that take them so.");

  // The file names are accepted by position (and by name) but never listed.
  po::options_description parsing(visible);
  // Added to the copy alone, which keeps the name out of the description that is returned.
  parsing.add_options()("files", po::wvalue<std::vector<std::wstring>>());

  po::positional_options_description positional;
  // -1 accepts names without limit. The real limit depends on --output-dir, which may come after
  // the names, so it is applied once everything is parsed.
  positional.add("files", -1);

  const po::wparsed_options parsed = po::wcommand_line_parser(argc, argv)
                                         .options(parsing)
                                         .positional(positional)
                                         .extra_style_parser(takePlainNames)
                                         .run();
  // Only the output folder form takes more than two names by position;
  // otherwise a third is the parser's own error, as it always was.
  std::size_t byPosition = 0;
  bool outputFolder = false;
  // Values are counted, not options, since takePlainNames packs a whole run of names into one
  // option: "a b -o out c" arrives as a bundle of two and a single name, three in all. Names given
  // as --files are not positional and do not count here.
  for (const auto& option : parsed.options) {
    if (option.position_key >= 0) byPosition += option.value.size();
    if (option.string_key == "output-dir") outputFolder = true;
  }
  // Thrown before the store, so a refused command line leaves vm as it was.
  if (byPosition > 2 && !outputFolder) throw po::too_many_positional_options_error();
  po::store(parsed, vm);
  po::notify(vm);
  return visible;
}

// With an output folder, one name or a list file is enough to go to work; without one, exactly two
// names are needed, input and output. So "-o out" alone and "a.png" alone both lead to the usage
// text, and "a.png b.png" does not.
bool usageWanted(const po::variables_map& vm) {
  if (vm.count("help")) return true;
  // Looking up a name the map lacks yields an empty value rather than an error, so empty() also
  // covers the case of no names given.
  if (vm.count("output-dir")) return vm["files"].empty() && vm.count("files-from") == 0;
  // This test has to come before the as<>() below, which throws on an empty value.
  if (vm["files"].empty()) return true;
  return vm["files"].as<std::vector<std::wstring>>().size() != 2;
}

void printUsage(const po::options_description& visible) {
  std::cout << "Korvanel - reduces images to 16-bit R5G6B5 with Floyd-Steinberg error diffusion" << std::endl;
  std::cout << "Converts an image file from 24bpp (R8G8B8) or 32bpp (A8R8G8B8) color depth to a 16bpp "
               "(R5G6B5) png or bmp."
            << std::endl;
  std::cout << "Usage: Korvanel [options] infile outfile" << std::endl;
  std::cout << "       Korvanel [options] -o DIR infile..." << std::endl;
  std::cout << visible << std::endl;
  // The formats of the table that tells them (Sniff.cpp).
  std::cout << "Input formats, found from the file's bytes: PNG, JPEG, GIF, TIFF, WebP, BMP,\n"
               "ICO/CUR, TGA, PNM (PBM, PGM, PPM, PAM), QOI, SVG (drawn at the size -s gives),\n"
               "HEIC, AVIF, JPEG XL.\n"
            << std::endl;
}

// Help wins when both are asked for.
bool versionWanted(const po::variables_map& vm) { return vm.count("help") == 0 && vm.count("version") != 0; }

void printVersion() { std::cout << "Korvanel " << KORVANEL_VERSION << std::endl; }

// Looks the name up in the same format table that supplies the list in the help text, so a format
// added to the table needs no change here.
imagefile::OutputFormat selectOutputFormat(const po::variables_map& vm) {
  // parseCommandLine gives the format a default, so this serves only a map that was filled without
  // it.
  if (vm.count("format") == 0) return imagefile::OutputFormat::Png;
  const std::string& value = vm["format"].as<std::string>();
  const imagefile::OutputFormatRow* row = imagefile::findOutputFormat(value);
  // Silently writing a PNG for "-f gif" or "-f BMP" would hand the user a
  // file of another format than the one asked for.
  if (row == nullptr) {
    throw CommandLineError("Invalid output format \"" + value + "\". Valid values: " + imagefile::outputFormatNames());
  }
  return row->format;
}

// Reads an option as an unsigned 64-bit count. The option must be in the map, by default or by
// hand, because as<>() throws on a missing one; an optional count such as --jobs needs a count()
// test by the caller first. Zero is returned as it is, and its meaning is left to the caller.
std::uint64_t selectCount(const po::variables_map& vm, const char* option) {
  const std::string& value = vm[option].as<std::string>();
  // strtoull by itself would skip leading blanks, stop quietly at trailing text and turn "-1" into
  // 18446744073709551615. Letting only digits through rules out all three.
  if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) {
    throw CommandLineError("Invalid value \"" + value + "\" for --" + option + ": a whole number is needed");
  }
  // strtoull sets errno when the value overflows but does not clear it on success, so an ERANGE
  // left by an earlier call would turn a good number into the maximum.
  errno = 0;
  const unsigned long long parsed = std::strtoull(value.c_str(), nullptr, 10);
  // Beyond 2^64 is no limit at all.
  return errno == ERANGE ? std::numeric_limits<std::uint64_t>::max() : parsed;
}

// Names are matched exactly, case included. A new mode needs a line here, in the message below and
// in the help text of --dither, for these lists are written out by hand.
reduce::DitherMode selectDitherMode(const po::variables_map& vm) {
  if (vm.count("dither") == 0) return reduce::DitherMode::Classic;
  const std::string& value = vm["dither"].as<std::string>();
  if (value == "classic") return reduce::DitherMode::Classic;
  if (value == "accurate") return reduce::DitherMode::Accurate;
  if (value == "none") return reduce::DitherMode::None;
  if (value == "ordered") return reduce::DitherMode::Ordered;
  if (value == "blue-noise") return reduce::DitherMode::BlueNoise;
  throw CommandLineError("Invalid dither mode \"" + value +
                         "\". Valid values: accurate, blue-noise, classic, none, ordered");
}

namespace {

// A side of a size: 1 to kMaxSide decimal digits, nothing else.
bool parseSide(const std::string& text, unsigned& side) {
  // At most five characters keep the sum below at 99999 or less, so it cannot overflow before it
  // is compared with kMaxSide. Leading zeros use up that room: "00320" reads as 320, while
  // "000320" is refused.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // Zero is refused when typed because parseSize uses 0 for a side that was left out.
  if (value == 0 || value > fit::kMaxSide) return false;
  side = value;
  return true;
}

// Splits at the first lower-case x. "320x240" gives 320 and 240, "320x" gives 320 and 0, "x240"
// gives 0 and 240, and "x" alone is refused. In "320x240x2" the height would be "240x2", which
// parseSide refuses. After a failure the two sides may hold a partial result, so they must not be
// used.
bool parseSize(const std::string& text, unsigned& width, unsigned& height) {
  const std::size_t x = text.find('x');
  if (x == std::string::npos) return false;
  const std::string w = text.substr(0, x);
  const std::string h = text.substr(x + 1);
  // An empty side never reaches parseSide, so its 0 has to be set here.
  width = height = 0;
  if (w.empty() && h.empty()) return false;
  return (w.empty() || parseSide(w, width)) && (h.empty() || parseSide(h, height));
}

// Gives -1 for a character that is no hex digit, which parseColour must test before it combines
// two digits into a byte.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads exactly six hex digits after at most one '#': "#FF8000" gives 255, 128 and 0. The
// three-digit short form is refused, and a second '#' fails as a digit. The colour is written only
// once all six digits have proved good.
bool parseColour(const std::string& text, fit::Colour& colour) {
  const std::string digits = !text.empty() && text[0] == '#' ? text.substr(1) : text;
  if (digits.size() != 6) return false;
  int bytes[3];
  for (int i = 0; i < 3; ++i) {
    const int high = hexDigit(digits[static_cast<std::size_t>(2 * i)]);
    const int low = hexDigit(digits[static_cast<std::size_t>(2 * i + 1)]);
    if (high < 0 || low < 0) return false;
    bytes[i] = high * 16 + low;
  }
  colour = {static_cast<std::uint8_t>(bytes[0]), static_cast<std::uint8_t>(bytes[1]),
            static_cast<std::uint8_t>(bytes[2])};
  return true;
}

}  // namespace

// Three outcomes: no option or "ignore" leaves the request at its defaults, "srgb" asks for a
// conversion without an output profile, and anything else is read as a file whose bytes become the
// output profile.
imagefile::ColourRequest selectColours(const po::variables_map& vm) {
  imagefile::ColourRequest request;
  if (vm.count("profile") == 0) return request;
  const std::wstring& value = vm["profile"].as<std::wstring>();
  if (value == L"ignore") return request;
  // Set ahead of the srgb test because both remaining cases convert.
  request.convert = true;
  if (value == L"srgb") return request;
  // Any other value names a profile file (./srgb is the file of that name).
  const std::string path = text::narrowArgument(value);
  const std::string shown = "Invalid profile \"" + path + "\": ";
  std::ifstream file(path, std::ios::binary);
  // Real profiles stay well under a megabyte.
  constexpr std::size_t kMostBytes = std::size_t{4} << 20;
  // One byte more than the limit, so that a file that is too large shows itself without being read
  // whole: 4194304 bytes still pass, while a longer file fills the buffer with 4194305 and is
  // refused below.
  std::vector<char> bytes(kMostBytes + 1);
  if (file) file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer is the normal case, and reading it sets the fail bit together
  // with the end-of-file bit. Only a failure without end of file means that the file did not open
  // or could not be read.
  if (!file && !file.eof()) {
    throw CommandLineError(shown + "the file cannot be read (valid values: srgb, ignore or an ICC profile's file)");
  }
  // The buffer keeps its full length, so the number of bytes really read has to come from gcount.
  const auto size = static_cast<std::size_t>(file.gcount());
  if (size > kMostBytes) throw CommandLineError(shown + "larger than any ICC profile");
  request.outputProfile.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
  if (std::string why; !imagefile::outputProfileFits(request.outputProfile, why)) {
    throw CommandLineError(shown + why);
  }
  return request;
}

// Gathers two separate things: whether to follow the orientation the file states, which can be
// known only once a picture is read, and the fixed turn that comes after it. Rotation and flip are
// folded into that single turn, in this order however they stood on the command line.
imagefile::Turning selectTurning(const po::variables_map& vm) {
  imagefile::Turning turning;
  if (vm.count("orient")) {
    const std::string& mode = vm["orient"].as<std::string>();
    if (mode != "auto" && mode != "none") {
      throw CommandLineError("Invalid orientation mode \"" + mode + "\". Valid values: auto, none");
    }
    turning.orient = mode == "auto";
  }
  if (vm.count("rotate")) {
    const std::string& degrees = vm["rotate"].as<std::string>();
    if (degrees == "90") turning.after = reduce::Turn::kRotate90;
    else if (degrees == "180") turning.after = reduce::Turn::kRotate180;
    else if (degrees == "270") turning.after = reduce::Turn::kRotate270;
    else throw CommandLineError("Invalid rotation \"" + degrees + "\". Valid values: 90, 180, 270");
  }
  if (vm.count("flip")) {
    const std::string& axis = vm["flip"].as<std::string>();
    if (axis != "h" && axis != "v") throw CommandLineError("Invalid flip \"" + axis + "\". Valid values: h, v");
    // The order of the arguments matters, since a rotation and a mirror do not commute. With
    // --rotate 90 --flip h the top left pixel goes to the top right and then back to the top left;
    // mirrored first, it would end at the bottom right.
    turning.after = reduce::thenTurn(turning.after, axis == "h" ? reduce::Turn::kMirror : reduce::Turn::kFlip);
  }
  return turning;
}

// Builds the fit from --background, --size and --fit, and refuses combinations that could have no
// effect. A width or height of 0 in the result stands for a side the user left out. maxPixels and
// format serve only to refuse a size early, before any picture is opened.
fit::FitRequest selectFit(const po::variables_map& vm, std::uint64_t maxPixels, imagefile::OutputFormat format,
                          bool alpha) {
  fit::FitRequest request;
  const bool backgroundGiven = vm.count("background") != 0;
  if (backgroundGiven) {
    const std::string& colour = vm["background"].as<std::string>();
    if (!parseColour(colour, request.background)) {
      throw CommandLineError("Invalid background colour \"" + colour + "\". Valid forms: #RRGGBB or RRGGBB");
    }
    // In alpha mode the transparency is kept, so there the colour is stored but nothing is laid
    // onto it.
    request.flatten = !alpha;
  }
  // The mode has a default and so is present even when nobody asked for it; defaulted() tells a
  // typed --fit from that one.
  if (vm.count("size") == 0) {
    // Options that would change nothing: say so rather than ignore them.
    if (vm.count("fit") != 0 && !vm["fit"].defaulted()) throw CommandLineError("--fit needs a size (-s WIDTHxHEIGHT)");
    // Without -a a background is useful even with no size, since the picture is still flattened
    // onto it.
    if (backgroundGiven && alpha) {
      throw CommandLineError(
          "--background with -a needs a size (-s WIDTHxHEIGHT): alpha mode keeps the transparency, and "
          "only a pad would take the colour");
    }
    return request;
  }
  const std::string& size = vm["size"].as<std::string>();
  if (!parseSize(size, request.width, request.height)) {
    throw CommandLineError("Invalid size \"" + size + "\". Valid forms: WIDTHxHEIGHT, WIDTHx or xHEIGHT, each side 1 to " +
                           std::to_string(fit::kMaxSide));
  }
  // Widened to 64 bits before multiplying, because two five-digit sides can exceed 32 bits. A side
  // left out makes the product 0, so "320x" passes here whatever the limit, and a limit of 0
  // switches the check off.
  if (maxPixels != 0 && std::uint64_t{request.width} * request.height > maxPixels) {
    throw CommandLineError("Invalid size \"" + size + "\": more pixels than the limit of " + std::to_string(maxPixels));
  }
  if (vm.count("fit")) {
    const std::string& mode = vm["fit"].as<std::string>();
    if (mode == "contain") request.mode = fit::FitMode::Contain;
    else if (mode == "cover") request.mode = fit::FitMode::Cover;
    else if (mode == "fill") request.mode = fit::FitMode::Fill;
    else if (mode == "inside") request.mode = fit::FitMode::Inside;
    else if (mode == "none") request.mode = fit::FitMode::None;
    else if (mode == "scale-down") request.mode = fit::FitMode::ScaleDown;
    else {
      throw CommandLineError("Invalid fit mode \"" + mode +
                             "\". Valid values: contain, cover, fill, inside, none, scale-down");
    }
    // Placed at its own size, the picture has no aspect to follow a side by.
    const bool ownSize = request.mode == fit::FitMode::None || request.mode == fit::FitMode::ScaleDown;
    if (ownSize && (request.width == 0 || request.height == 0)) {
      throw CommandLineError("--fit " + mode + " needs both sides of the size (-s WIDTHxHEIGHT)");
    }
  }
  // A size beyond what the format describes, whatever the picture: a side
  // given alone is the output's, and so are both but for inside, where one
  // of them is.
  const imagefile::OutputFormatRow* row = imagefile::findOutputFormat(format);
  // Each side is tested apart, with 0 in place of the other, because the rule below must know
  // which of them is too long.
  const bool widthOver = row != nullptr && !imagefile::holdsSize(*row, request.width, 0);
  const bool heightOver = row != nullptr && !imagefile::holdsSize(*row, 0, request.height);
  // With inside, the two sides are only upper bounds, and the output may be smaller in one of
  // them. If a format held 1000 a side, 2000x500 could still give a square picture 500x500, so it
  // passes; contain would pad to the full 2000 and is refused.
  const bool over = request.mode == fit::FitMode::Inside && request.width != 0 && request.height != 0
                        ? widthOver && heightOver
                        : widthOver || heightOver;
  // The row cannot be null here, as both flags above are false without one.
  if (over) throw CommandLineError("Invalid size \"" + size + "\": " + imagefile::sizeLimitText(*row));
  return request;
}

// Tells whether every frame is wanted, and refuses the formats and options that cannot go with
// that. For --compress its mere presence is enough; its value is checked in
// selectEncoderParameters.
bool selectFrames(const po::variables_map& vm, imagefile::OutputFormat format) {
  using imagefile::OutputFormat;
  if (vm.count("frames") == 0) return false;
  if (format == OutputFormat::Lvgl8 || format == OutputFormat::Lvgl8Bin) {
    throw CommandLineError(
        "--frames writes LVGL 9's forms (-f lvgl for lv_animimg, lvglbin), not LVGL 8's (-f lvgl8 and lvgl8bin "
        "hold one picture)");
  }
  if (vm.count("compress")) {
    throw CommandLineError(
        "--compress cannot be used with --frames: LVGL decompresses a compressed image whole for every draw, "
        "and an animation draws its frames over and over");
  }
  return true;
}

// Collects the options that shape the encoded data, refusing each one for a format it does not
// apply to instead of dropping it. Options not given leave their parameter at its default.
platform::EncoderParameters selectEncoderParameters(const po::variables_map& vm, imagefile::OutputFormat format,
                                                    bool alpha) {
  using imagefile::OutputFormat;
  platform::EncoderParameters parameters;
  const bool lvgl9 = format == OutputFormat::Lvgl || format == OutputFormat::LvglBin;
  if (vm.count("compress")) {
    const std::string& method = vm["compress"].as<std::string>();
    if (method == "rle") {
      parameters.compression = platform::LvglCompression::kRle;
    } else if (method == "lz4") {
      parameters.compression = platform::LvglCompression::kLz4;
    } else {
      throw CommandLineError("Invalid compression \"" + method + "\". Valid values: rle, lz4");
    }
    // Tested after the method's name, so a misspelt method is reported as such whatever the
    // format.
    if (!lvgl9) throw CommandLineError("--compress applies to -f lvgl and lvglbin (LVGL 9's compressed images)");
  }
  if (vm.count("stride-align")) {
    const std::string& value = vm["stride-align"].as<std::string>();
    constexpr const char* kAligns[] = {"1", "2", "4", "8", "16", "32", "64"};
    // Compared as text, so no number is parsed and forms like "08" or "+8" are refused.
    const auto* found = std::find(std::begin(kAligns), std::end(kAligns), value);
    if (found == std::end(kAligns)) {
      throw CommandLineError("Invalid value \"" + value +
                             "\" for --stride-align. Valid values: 1, 2, 4, 8, 16, 32, 64");
    }
    if (!lvgl9) throw CommandLineError("--stride-align applies to -f lvgl and lvglbin (LVGL 9's row stride)");
    // The place in the table is the exponent: "16" stands at index 4, and 1 shifted left by 4 is
    // 16. The table must therefore stay an unbroken run of powers of two starting at 1.
    parameters.strideAlign = 1u << (found - std::begin(kAligns));
  }
  if (vm.count("premultiply")) {
    if (!lvgl9) throw CommandLineError("--premultiply applies to -f lvgl and lvglbin (LVGL 9's RGB565A8), with -a");
    if (!alpha) throw CommandLineError("--premultiply needs -a: only an image with alpha has colours to premultiply");
    parameters.premultiplied = true;
  }
  // Everything below concerns --swap alone. A check for another option has to go above this line,
  // or it would be skipped whenever --swap is absent.
  if (vm.count("swap") == 0) return parameters;
  // Handled before the general test below, which would refuse this format too but without its
  // particular reason.
  if (format == OutputFormat::Lvgl8) {
    throw CommandLineError(
        "--swap does not apply to -f lvgl8: its C file holds both byte orders, and the "
        "project's LV_COLOR_16_SWAP picks one");
  }
  // The lvgl9 flag does not serve here, because lvgl8bin takes swapped words as well.
  if (format != OutputFormat::Lvgl && format != OutputFormat::LvglBin && format != OutputFormat::Lvgl8Bin) {
    throw CommandLineError(
        "--swap applies to -f lvgl, lvglbin and lvgl8bin (for words high byte first "
        "without LVGL: -f raw565be or cbe)");
  }
  // Since --premultiply requires alpha and one of these same two formats, this also means that
  // --swap and --premultiply can never be used together. With lvgl8bin, -a and --swap do combine.
  if (alpha && format != OutputFormat::Lvgl8Bin) {
    throw CommandLineError(
        "--swap cannot be used with -a for -f lvgl and lvglbin: LVGL 9 has no RGB565A8 with "
        "swapped words (RGB565_SWAPPED has no alpha)");
  }
  parameters.swappedWords = true;
  return parameters;
}

}  // namespace korvanel::cli
