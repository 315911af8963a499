// The C names of the generated C files: one rule for the encoders that write
// them and for the run that plans a batch, which refuses two outputs that
// would define one name.
#pragma once

#include <string>
#include <string_view>

namespace korvanel::text {

// The C identifier for an output's base name: characters that cannot stand
// in an identifier are replaced, a run of them and of underscores becoming one
// '_', none left at the end; an empty name gives "image". A name that would
// start with a digit or '_' (a non-ASCII character included), that has no
// lower-case letter (a macro's spelling), or that a keyword, the C library's
// headers (<stdio.h>, <stdlib.h>, <string.h>, <math.h>, <stdint.h>,
// <inttypes.h>, ... with GNU's additions and GCC's built-ins), a POSIX type,
// a macro GNU C predefines, avr-libc or LVGL already uses — it alone or a
// name the file makes from it (NAME_WIDTH, NAME_map, ...) — gets the prefix
// "img_".
std::string cArrayName(std::string_view baseName);

}  // namespace korvanel::text
