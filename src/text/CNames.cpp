#include "text/CNames.h"

#include <algorithm>
#include <iterator>

namespace korvanel::text {
namespace {

// Keywords of C (up to C23) and C++ (up to C++20): an array of such a name
// would not compile in one language or the other.
// clang-format off
constexpr std::string_view kKeywords[] = {
    "_Alignas", "_Alignof", "_Atomic", "_BitInt", "_Bool", "_Complex", "_Decimal128", "_Decimal32", "_Decimal64",
    "_Generic", "_Imaginary", "_Noreturn", "_Static_assert", "_Thread_local", "alignas", "alignof", "and", "and_eq",
    "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch", "char", "char16_t", "char32_t", "char8_t",
    "class", "co_await", "co_return", "co_yield", "compl", "concept", "const", "const_cast", "consteval", "constexpr",
    "constinit", "continue", "decltype", "default", "delete", "do", "double", "dynamic_cast", "else", "enum",
    "explicit", "export", "extern", "false", "float", "for", "friend", "goto", "if", "inline", "int", "long",
    "mutable", "namespace", "new", "noexcept", "not", "not_eq", "nullptr", "operator", "or", "or_eq", "private",
    "protected", "public", "register", "reinterpret_cast", "requires", "restrict", "return", "short", "signed",
    "sizeof", "static", "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local",
    "throw", "true", "try", "typedef", "typeid", "typename", "typeof", "typeof_unqual", "union", "unsigned", "using",
    "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq",
    // Not keywords, but no variable may take them: C++ keeps ::main for the
    // program's entry and std for its library.
    "main", "std",
};

// Macros GNU C predefines without a reserved spelling (in its default, GNU,
// dialects), on the systems and processors it targets: with plain cc a
// file declaring "linux" does not compile.
constexpr std::string_view kPredefinedMacros[] = {
    "linux", "unix", "i386", "mips", "sparc", "sun", "vax", "m68k", "mc68000", "hppa", "AVR", "ppc", "powerpc",
};

// The names with a lower-case letter that the C library's headers a project
// includes beside the file declare: <stdio.h>, <stdlib.h>, <string.h>,
// <math.h>, <inttypes.h>, <limits.h>, <stdarg.h>, <stddef.h> and <stdbool.h>
// as glibc gives them to gcc and g++ in their default dialects (the C
// standard's names and GNU's and POSIX's additions: index, y0, random, ...),
// each refused beside them with -Wall -Werror; printf, abs, round and the
// other built-ins are refused by GCC even without a header once the name is
// external (an LVGL descriptor). Sorted, for a binary search.
constexpr std::string_view kLibraryNames[] = {
    "L_ctermid", "L_tmpnam", "P_tmpdir", "a64l", "abort", "abs", "acos", "acosf", "acosh", "acoshf", "acoshl",
    "acosl", "aligned_alloc", "alloca", "arc4random", "arc4random_buf", "arc4random_uniform", "asin", "asinf",
    "asinh", "asinhf", "asinhl", "asinl", "at_quick_exit", "atan", "atan2", "atan2f", "atan2l", "atanf", "atanh",
    "atanhf", "atanhl", "atanl", "atexit", "atof", "atoi", "atol", "atoll", "bcmp", "bcopy", "bsearch", "bzero",
    "calloc", "cbrt", "cbrtf", "cbrtl", "ceil", "ceilf", "ceill", "clearenv", "clearerr", "clearerr_unlocked",
    "copysign", "copysignf", "copysignl", "cos", "cosf", "cosh", "coshf", "coshl", "cosl", "ctermid", "div",
    "dprintf", "drand48", "drand48_r", "drem", "dremf", "dreml", "ecvt", "ecvt_r", "erand48", "erand48_r", "erf",
    "erfc", "erfcf", "erfcl", "erff", "erfl", "exit", "exp", "exp2", "exp2f", "exp2l", "expf", "expl",
    "explicit_bzero", "expm1", "expm1f", "expm1l", "fabs", "fabsf", "fabsl", "fclose", "fcvt", "fcvt_r", "fd_mask",
    "fd_set", "fdim", "fdimf", "fdiml", "fdopen", "feof", "feof_unlocked", "ferror", "ferror_unlocked", "fflush",
    "fflush_unlocked", "ffs", "ffsl", "ffsll", "fgetc", "fgetc_unlocked", "fgetpos", "fgets", "fileno",
    "fileno_unlocked", "finite", "finitef", "finitel", "flockfile", "floor", "floorf", "floorl", "fma", "fmaf",
    "fmal", "fmax", "fmaxf", "fmaxl", "fmemopen", "fmin", "fminf", "fminl", "fmod", "fmodf", "fmodl", "fopen",
    "fprintf", "fputc", "fputc_unlocked", "fputs", "fread", "fread_unlocked", "free", "freopen", "frexp", "frexpf",
    "frexpl", "fscanf", "fseek", "fseeko", "fsetpos", "ftell", "ftello", "ftrylockfile", "funlockfile", "fwrite",
    "fwrite_unlocked", "gamma", "gammaf", "gammal", "gcvt", "getc", "getc_unlocked", "getchar", "getchar_unlocked",
    "getdelim", "getenv", "getline", "getloadavg", "getsubopt", "getw", "hypot", "hypotf", "hypotl", "ilogb",
    "ilogbf", "ilogbl", "imaxabs", "imaxdiv", "index", "initstate", "initstate_r", "isinf", "isinff", "isinfl",
    "isnan", "isnanf", "isnanl", "j0", "j0f", "j0l", "j1", "j1f", "j1l", "jn", "jnf", "jnl", "jrand48", "jrand48_r",
    "l64a", "labs", "lcong48", "lcong48_r", "ldexp", "ldexpf", "ldexpl", "ldiv", "lgamma", "lgamma_r", "lgammaf",
    "lgammaf_r", "lgammal", "lgammal_r", "llabs", "lldiv", "llrint", "llrintf", "llrintl", "llround", "llroundf",
    "llroundl", "log", "log10", "log10f", "log10l", "log1p", "log1pf", "log1pl", "log2", "log2f", "log2l", "logb",
    "logbf", "logbl", "logf", "logl", "lrand48", "lrand48_r", "lrint", "lrintf", "lrintl", "lround", "lroundf",
    "lroundl", "malloc", "math_errhandling", "mblen", "mbstowcs", "mbtowc", "memccpy", "memchr", "memcmp", "memcpy",
    "memmove", "memset", "mkdtemp", "mkstemp", "mkstemps", "mktemp", "modf", "modff", "modfl", "mrand48", "mrand48_r",
    "nan", "nanf", "nanl", "nearbyint", "nearbyintf", "nearbyintl", "nextafter", "nextafterf", "nextafterl",
    "nexttoward", "nexttowardf", "nexttowardl", "nrand48", "nrand48_r", "on_exit", "open_memstream", "pclose",
    "perror", "popen", "posix_memalign", "pow", "powf", "powl", "printf", "pselect", "putc", "putc_unlocked",
    "putchar", "putchar_unlocked", "putenv", "puts", "putw", "qecvt", "qecvt_r", "qfcvt", "qfcvt_r", "qgcvt", "qsort",
    "quick_exit", "rand", "rand_r", "random", "random_r", "realloc", "reallocarray", "realpath", "remainder",
    "remainderf", "remainderl", "remove", "remquo", "remquof", "remquol", "rename", "renameat", "rewind", "rindex",
    "rint", "rintf", "rintl", "round", "roundf", "roundl", "rpmatch", "scalb", "scalbf", "scalbl", "scalbln",
    "scalblnf", "scalblnl", "scalbn", "scalbnf", "scalbnl", "scanf", "seed48", "seed48_r", "select", "setbuf",
    "setbuffer", "setenv", "setlinebuf", "setstate", "setstate_r", "setvbuf", "signgam", "significand",
    "significandf", "significandl", "sin", "sinf", "sinh", "sinhf", "sinhl", "sinl", "snprintf", "sprintf", "sqrt",
    "sqrtf", "sqrtl", "srand", "srand48", "srand48_r", "srandom", "srandom_r", "sscanf", "stderr", "stdin", "stdout",
    "stpcpy", "stpncpy", "strcasecmp", "strcasecmp_l", "strcat", "strchr", "strcmp", "strcoll", "strcoll_l", "strcpy",
    "strcspn", "strdup", "strerror", "strerror_l", "strerror_r", "strlen", "strncasecmp", "strncasecmp_l", "strncat",
    "strncmp", "strncpy", "strndup", "strnlen", "strpbrk", "strrchr", "strsep", "strsignal", "strspn", "strstr",
    "strtod", "strtof", "strtoimax", "strtok", "strtok_r", "strtol", "strtold", "strtoll", "strtoq", "strtoul",
    "strtoull", "strtoumax", "strtouq", "strxfrm", "strxfrm_l", "system", "tan", "tanf", "tanh", "tanhf", "tanhl",
    "tanl", "tempnam", "tgamma", "tgammaf", "tgammal", "tmpfile", "tmpnam", "tmpnam_r", "trunc", "truncf", "truncl",
    "u_char", "u_int", "u_long", "u_short", "uint", "ulong", "ungetc", "unsetenv", "ushort", "va_list", "valloc",
    "vdprintf", "vfprintf", "vfscanf", "vprintf", "vscanf", "vsnprintf", "vsprintf", "vsscanf", "wcstoimax",
    "wcstombs", "wcstoumax", "wctomb", "y0", "y0f", "y0l", "y1", "y1f", "y1l", "yn", "ynf", "ynl",
};

// What avr-libc's <avr/pgmspace.h> (which the file includes on AVR) declares
// or defines beside the capitals and the suffixes of avrMacro: the string
// functions on program memory and the few register names of some MCU's
// <avr/io.h> that hold a lower-case letter. Sorted.
constexpr std::string_view kAvrNames[] = {
    "ADc5_BIT", "ADc5_DDR", "ADc5_PIN", "ADc5_PORT", "ED_MIN_PLUS_1dB", "FUSE_Reserved", "P_ATmega128RFA1",
    "RSSI_MIN_PLUS_3dB", "Res", "Res0", "Res1", "Res2", "Res3", "Res4", "Res5", "Res6", "Res7", "URxS0", "URxS1",
    "URxS2", "URxS3", "UTxS0", "UTxS1", "UTxS2", "UTxS3", "dW_BIT", "dW_DDR", "dW_PIN", "dW_PORT", "lED30",
    "memccpy_P", "memchr_P", "memcmp_P", "memcmp_PF", "memcpy_P", "memcpy_PF", "memmem_P", "memrchr_P", "prog_char",
    "prog_uchar", "prog_void", "strcasecmp_P", "strcasecmp_PF", "strcasestr_P", "strcat_P", "strcat_PF", "strchr_P",
    "strchrnul_P", "strcmp_P", "strcmp_PF", "strcpy_P", "strcpy_PF", "strcspn_P", "strlcat_P", "strlcat_PF",
    "strlcpy_P", "strlcpy_PF", "strlen_P", "strlen_PF", "strncasecmp_P", "strncasecmp_PF", "strncat_P", "strncat_PF",
    "strncmp_P", "strncmp_PF", "strncpy_P", "strncpy_PF", "strnlen_P", "strnlen_PF", "strpbrk_P", "strrchr_P",
    "strsep_P", "strspn_P", "strstr_P", "strstr_PF", "strtok_P", "strtok_rP",
};

// clang-format on

static_assert(std::is_sorted(std::begin(kLibraryNames), std::end(kLibraryNames)));
static_assert(std::is_sorted(std::begin(kAvrNames), std::end(kAvrNames)));

// The register fields, groups and vectors of the XMEGA-style <avr/io.h>
// headers (ADC_CH_MUXPOS_gm, PORT_INT0IF_bm, USARTC0_RXC_vect, ...), macros
// and enumerators in every spelling.
bool avrMacro(std::string_view name) {
  constexpr std::string_view kSuffixes[] = {"_bm", "_bp", "_gm", "_gp", "_gc", "_vect", "_vect_num", "_struct"};
  return std::any_of(std::begin(kSuffixes), std::end(kSuffixes), [&](std::string_view s) { return name.ends_with(s); });
}

// A macro <stdint.h> may define: INT8_MAX, UINT16_C, SIZE_WIDTH, ...; and
// <inttypes.h>'s format macros: PRId8, SCNxPTR, ...
bool stdintMacro(std::string_view name) {
  if ((name.starts_with("PRI") || name.starts_with("SCN")) && name.size() > 4 &&
      std::string_view("diouxX").find(name[3]) != std::string_view::npos &&
      std::none_of(name.begin() + 4, name.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
    return true;
  }
  constexpr std::string_view kPrefixes[] = {"INT", "UINT", "PTRDIFF", "SIG_ATOMIC", "SIZE", "WCHAR", "WINT"};
  constexpr std::string_view kSuffixes[] = {"_MIN", "_MAX", "_WIDTH", "_C"};
  const bool prefixed =
      std::any_of(std::begin(kPrefixes), std::end(kPrefixes), [&](std::string_view p) { return name.starts_with(p); });
  return prefixed &&
         std::any_of(std::begin(kSuffixes), std::end(kSuffixes), [&](std::string_view s) { return name.ends_with(s); });
}

bool nameTaken(std::string_view name) {
  const auto listed = [&name](const auto& list) {
    return std::find(std::begin(list), std::end(list), name) != std::end(list);
  };
  const auto found = [&name](const auto& sorted) {
    return std::binary_search(std::begin(sorted), std::end(sorted), name);
  };
  if (listed(kKeywords) || listed(kPredefinedMacros) || found(kLibraryNames) || found(kAvrNames)) return true;
  // A name in capitals is a macro's spelling, and the headers beside the file
  // define thousands of them, different on every MCU: SP, ADC, PORTB on AVR,
  // NULL, CHAR_BIT, LVGL_H; the file's own KORVANEL_PROGMEM too.
  if (std::none_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return true;
  // Type names (int8_t, uint16_t, ... and every other "_t" name POSIX keeps),
  // the macros, and LVGL's names (lv_obj, LV_COLOR_...).
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  const bool lvglName = name.size() >= 3 && lower(name[0]) == 'l' && lower(name[1]) == 'v' && name[2] == '_';
  return name.ends_with("_t") || stdintMacro(name) || avrMacro(name) || lvglName;
}

bool identifierChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string cArrayName(std::string_view baseName) {
  std::string name;
  bool inMultiByte = false;
  for (const char ch : baseName) {
    const auto c = static_cast<unsigned char>(ch);
    // A character of several UTF-8 bytes is one character to replace.
    const bool continuation = inMultiByte && (c & 0xC0) == 0x80;
    inMultiByte = c >= 0x80;
    if (continuation) continue;
    const char kept = identifierChar(c) ? ch : '_';
    // A run of replaced characters and underscores is one '_': C++ reserves
    // every name holding "__".
    if (kept == '_' && !name.empty() && name.back() == '_') continue;
    name += kept;
  }
  // No '_' at the end either, so NAME_WIDTH and NAME_map hold no "__".
  while (!name.empty() && name.back() == '_') name.pop_back();
  if (name.empty()) return "image";
  // A leading '_' (reserved before a capital or another '_', and what a
  // leading non-ASCII character became) or digit, and a name already taken,
  // itself or in the names the files make from it (lv gives lv_map, LVGL's
  // function; INT8 gives INT8_WIDTH), get a readable prefix.
  if (name[0] == '_') return "img" + name;
  const bool taken = nameTaken(name) || nameTaken(name + "_WIDTH") || nameTaken(name + "_HEIGHT") ||
                     nameTaken(name + "_alpha") || nameTaken(name + "_map");
  if ((name[0] >= '0' && name[0] <= '9') || taken) return "img_" + name;
  return name;
}

}  // namespace korvanel::text
