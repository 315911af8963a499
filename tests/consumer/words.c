/* The header of words (-f c) included as a project includes it: its size
   macros and arrays, little-endian words and alpha, equal the raw file. */
#include <stdio.h>
#include <string.h>

/* The header is named after the picture; its C names replace the space. */
#include "ok icon.h"

int main(void) {
  unsigned char raw[ok_icon_WIDTH * ok_icon_HEIGHT * 3 + 1];
  FILE* file = fopen(RAW_FILE, "rb");
  if (!file) {
    perror(RAW_FILE);
    return 1;
  }
  size_t size = fread(raw, 1, sizeof raw, file);
  fclose(file);
  size_t pixels = ok_icon_WIDTH * ok_icon_HEIGHT;
  if (ok_icon_WIDTH != 16 || ok_icon_HEIGHT != 16 || size != pixels * 3) {
    fprintf(stderr, "%d x %d, %zu raw bytes\n", ok_icon_WIDTH, ok_icon_HEIGHT, size);
    return 1;
  }
  for (size_t i = 0; i < pixels; ++i) {
    unsigned word = raw[2 * i] | (unsigned)raw[2 * i + 1] << 8;
    if (ok_icon[i] != word || ok_icon_alpha[i] != raw[2 * pixels + i]) {
      fprintf(stderr, "pixel %zu: 0x%04X/%u, raw 0x%04X/%u\n", i, (unsigned)ok_icon[i], (unsigned)ok_icon_alpha[i],
              word, (unsigned)raw[2 * pixels + i]);
      return 1;
    }
  }
  puts("words: ok");
  return 0;
}
