#include "cli/CommandLine.h"

#include <iostream>
#include <vector>

#include "platform/OutputFormats.h"

namespace korvanel::cli {

namespace po = boost::program_options;

po::options_description parseCommandLine(int argc, const wchar_t* const argv[], po::variables_map& vm) {
  const std::string formatHelp = "Select output format.  Valid values: " + platform::outputFormatNames();
  po::options_description visible("Options");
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
       "Select dithering.  Valid values: accurate, classic, none");

  // The file names are accepted by position (and by name) but never listed.
  po::options_description parsing(visible);
  parsing.add_options()("files", po::wvalue<std::vector<std::wstring>>());

  po::positional_options_description positional;
  positional.add("files", 2);

  po::store(po::wcommand_line_parser(argc, argv).options(parsing).positional(positional).run(), vm);
  po::notify(vm);
  return visible;
}

bool usageWanted(const po::variables_map& vm) {
  if (vm.count("help")) return true;
  if (vm["files"].empty()) return true;
  return vm["files"].as<std::vector<std::wstring>>().size() != 2;
}

void printUsage(const po::options_description& visible) {
  std::cout << "Korvanel - reduces images to 16-bit R5G6B5 with Floyd-Steinberg error diffusion" << std::endl;
  std::cout << "Converts an image file from 24bpp (R8G8B8) or 32bpp (A8R8G8B8) color depth to a 16bpp "
               "(R5G6B5) png or bmp."
            << std::endl;
  std::cout << "Usage: Korvanel [options] infile outfile" << std::endl;
  std::cout << visible << std::endl;
}

bool versionWanted(const po::variables_map& vm) { return vm.count("help") == 0 && vm.count("version") != 0; }

void printVersion() { std::cout << "Korvanel " << KORVANEL_VERSION << std::endl; }

imagefile::OutputFormat selectOutputFormat(const po::variables_map& vm) {
  if (vm.count("format") == 0) return imagefile::OutputFormat::Png;
  const std::string& value = vm["format"].as<std::string>();
  const platform::OutputFormatRow* row = platform::findOutputFormat(value);
  // Silently writing a PNG for "-f gif" or "-f BMP" would hand the user a
  // file of another format than the one asked for.
  if (row == nullptr) {
    throw CommandLineError("Invalid output format \"" + value + "\". Valid values: " + platform::outputFormatNames());
  }
  return row->format;
}

reduce::DitherMode selectDitherMode(const po::variables_map& vm) {
  if (vm.count("dither") == 0) return reduce::DitherMode::Classic;
  const std::string& value = vm["dither"].as<std::string>();
  if (value == "classic") return reduce::DitherMode::Classic;
  if (value == "accurate") return reduce::DitherMode::Accurate;
  if (value == "none") return reduce::DitherMode::None;
  throw CommandLineError("Invalid dither mode \"" + value + "\". Valid values: accurate, classic, none");
}

}  // namespace korvanel::cli
