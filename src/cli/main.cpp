// Korvanel: converts image files to 16-bit R5G6B5 with error diffusion, one
// file from infile to outfile or many into a folder with -o.
#include <new>
#include <string>
#include <vector>

#include "cli/Console.h"
#include "cli/Run.h"
#include "text/ArgumentText.h"

int main(int argc, char* argv[]) {
  korvanel::cli::reportUncaughtOutOfMemory();
  korvanel::cli::ignoreFileSizeSignal();
  try {
    korvanel::cli::setUpConsole();
    // Arguments are bytes; widen them losslessly so every file name reaches
    // the file system again exactly as typed.
    std::vector<std::wstring> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) arguments.push_back(korvanel::text::widenArgument(argv[i]));
    std::vector<const wchar_t*> pointers;
    for (const std::wstring& a : arguments) pointers.push_back(a.c_str());
    pointers.push_back(nullptr);
    return korvanel::cli::runKorvanel(argc, pointers.data());
  } catch (const std::bad_alloc&) {
    return korvanel::cli::reportOutOfMemory();
  }
}
