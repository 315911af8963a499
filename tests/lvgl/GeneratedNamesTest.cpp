// The names of the C files the tool writes compile beside the headers they
// include and those a project includes with them: each case converts a
// picture to an output file of an awkward name (a C library function, a macro
// of avr-libc or LVGL, the file's own macros) as -f c and -f lvgl, in alpha
// mode (every name a file defines), and compiles the C file with gcc and g++
// beside the C library's headers, with avr-gcc and avr-g++ for two kinds of
// MCU (avr-gcc comes with scripts/setup.sh --tests), and the LVGL file
// against LVGL 9's headers as C and C++, warnings as errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "CliSupport.h"

namespace korvanel::clitest {
namespace {

struct NameCase {
  const char* name;
  std::string baseName;    // of the output file
  std::string identifier;  // the name the files must use
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class GeneratedNamesTest : public testing::TestWithParam<NameCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(writePng(dir_.file("in.png"), Pixels{3, 2, 4, std::vector<std::uint8_t>(3 * 2 * 4, 0x80)}));
  }

  void convert(const std::string& format, const std::string& output) {
    const RunResult r = runKorvanel({"-a", "-f", format, "in.png", output}, inDirectory(dir_));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  // Whether the command, run in the test's folder, succeeds.
  bool compiles(const std::string& command) {
    return std::system(("cd '" + dir_.path() + "' && " + command + " 2> errors").c_str()) == 0;
  }

  std::string errors() { return readFile(dir_.file("errors")); }

  TempDirectory dir_;
};

TEST_P(GeneratedNamesTest, CompilesWithEveryCompilerBesideItsHeaders) {
  const std::string& id = GetParam().identifier;
  const std::string header = GetParam().baseName + ".h";
  const std::string lvglFile = GetParam().baseName + ".c";
  convert("c", header);
  convert("lvgl", lvglFile);

  // The header twice, as a project may include it, after the C library's
  // headers a sketch or a program has.
  writeFile(dir_.file("use.c"),
            "#include <stdio.h>\n#include <stdlib.h>\n#include <string.h>\n#include <math.h>\n"
            "#include <inttypes.h>\n#include <limits.h>\n#include <stdarg.h>\n#include <stddef.h>\n"
            "#include <stdbool.h>\n"
            "#include \"" +
                header + "\"\n#include \"" + header +
                "\"\n"
                "unsigned use(unsigned i);\n"
                "unsigned use(unsigned i) { return " +
                id + "[i] + " + id + "_alpha[i] + " + id + "_WIDTH * " + id + "_HEIGHT; }\n");
  const std::string warnings = " -Wall -Wextra -Werror -c -o use.o";
  for (const char* compiler : {"cc -std=c99 -pedantic", "cc", "c++ -x c++ -std=c++17"}) {
    EXPECT_TRUE(compiles(compiler + warnings + " use.c")) << compiler << ": " << errors();
  }

  // On AVR the header brings <avr/pgmspace.h> and the MCU's <avr/io.h>: a
  // classic ATmega and an XMEGA, whose registers are named otherwise.
  writeFile(dir_.file("avr.c"), "#include \"" + header + "\"\n#include \"" + header +
                                    "\"\n"
                                    "unsigned use(unsigned i);\n"
                                    "unsigned use(unsigned i) { return pgm_read_word(&" +
                                    id + "[i]) + pgm_read_byte(&" + id + "_alpha[i]) + " + id + "_WIDTH; }\n");
  for (const char* mcu : {"atmega2560", "atxmega128a1"}) {
    for (const char* compiler : {"avr-gcc", "avr-g++ -x c++"}) {
      EXPECT_TRUE(compiles(compiler + std::string(" -mmcu=") + mcu + " -Os" + warnings + " avr.c"))
          << compiler << " for " << mcu << " (avr-gcc: ./scripts/setup.sh --tests): " << errors();
    }
  }

  // The LVGL file is a unit of its own; its public descriptor meets GCC's
  // built-in functions as well.
  const std::string lvgl = std::string(" -DLV_CONF_INCLUDE_SIMPLE -I'") + KORVANEL_LVGL_CONF_DIR + "' -I'" +
                           KORVANEL_LVGL_ROOT + "' -I'" + KORVANEL_LVGL_ROOT + "/lvgl'";
  for (const char* compiler : {"cc -std=c99", "c++ -x c++ -std=c++17"}) {
    EXPECT_TRUE(compiles(compiler + std::string(" -pedantic") + warnings + lvgl + " '" + lvglFile + "'"))
        << compiler << ": " << errors();
  }
  EXPECT_NE(readFile(dir_.file(lvglFile)).find("const lv_image_dsc_t " + id + " ="), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Names, GeneratedNamesTest,
    testing::Values(NameCase{"Plain", "logo", "logo"}, NameCase{"MixedCase", "Logo_2x", "Logo_2x"},
                    NameCase{"Main", "main", "img_main"}, NameCase{"CppNamespace", "std", "img_std"},
                    NameCase{"OwnMacro", "KORVANEL_PROGMEM", "img_KORVANEL_PROGMEM"},
                    NameCase{"OwnAttributeMacro", "KORVANEL_IMAGE_ATTRIBUTE", "img_KORVANEL_IMAGE_ATTRIBUTE"},
                    NameCase{"AvrProgmem", "PROGMEM", "img_PROGMEM"}, NameCase{"AvrPgmP", "PGM_P", "img_PGM_P"},
                    NameCase{"AvrPort", "PORTB", "img_PORTB"}, NameCase{"AvrStackPointer", "SP", "img_SP"},
                    NameCase{"AvrAdc", "ADC", "img_ADC"}, NameCase{"XmegaBitMask", "AC_AC0IF_bm", "img_AC_AC0IF_bm"},
                    NameCase{"AvrFlashString", "strlen_P", "img_strlen_P"},
                    NameCase{"LvglGuard", "LVGL_H", "img_LVGL_H"}, NameCase{"Null", "NULL", "img_NULL"},
                    NameCase{"CharBit", "CHAR_BIT", "img_CHAR_BIT"}, NameCase{"LongMax", "LONG_MAX", "img_LONG_MAX"},
                    NameCase{"VaList", "va_list", "img_va_list"}, NameCase{"Imaxabs", "imaxabs", "img_imaxabs"},
                    NameCase{"InttypesFormat", "PRId8", "img_PRId8"}, NameCase{"BuiltinPrintf", "printf", "img_printf"},
                    NameCase{"BuiltinAbs", "abs", "img_abs"}, NameCase{"BuiltinRound", "round", "img_round"},
                    NameCase{"GnuLibraryIndex", "index", "img_index"},
                    NameCase{"LvglFunctionOfItsArray", "lv", "img_lv"}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvanel::clitest
