// Writes small flat-block JPEG fixtures: a 4x4 grid of 16x16 blocks.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <jpeglib.h>
// Indexed by block number, left to right and then down, so entry 6 is the third block of the
// second row.
static const unsigned char rgb[16][3] = {
 {255,255,255},{0,0,0},{255,0,0},{0,255,0},
 {0,0,255},{255,255,0},{0,255,255},{255,0,255},
 {128,128,128},{200,100,50},{50,100,200},{30,200,120},
 {240,240,16},{16,16,240},{100,60,20},{180,200,220}};
static const unsigned char cmyk[16][4] = { // inks (0 = none)
 {0,0,0,0},{0,0,0,255},{255,0,0,0},{0,255,0,0},
 {0,0,255,0},{0,0,0,128},{255,255,0,0},{0,255,255,0},
 {128,0,0,64},{0,128,0,64},{0,0,128,64},{64,64,64,64},
 {200,100,0,30},{0,200,100,30},{100,0,200,30},{20,40,60,80}};
// Modes 0 and 6 match no branch below and keep the library defaults for their input colour space.
static void write(const char* name, int mode) {
  // mode: 9 RGB without colour transform (Adobe transform 0), 0 420, 1 444, 2 progressive 420, 3 gray, 4 restart, 5 arithmetic, 6 cmyk adobe, 7 ycck adobe, 8 422
  struct jpeg_compress_struct c; struct jpeg_error_mgr e; c.err = jpeg_std_error(&e); jpeg_create_compress(&c);
  FILE* f = fopen(name, "wb"); jpeg_stdio_dest(&c, f);
  c.image_width = 64; c.image_height = 64;
  int comps = mode == 3 ? 1 : (mode >= 6 && mode <= 7) ? 4 : 3;
  c.input_components = comps; c.in_color_space = comps == 1 ? JCS_GRAYSCALE : comps == 4 ? JCS_CMYK : JCS_RGB;
  // The defaults depend on the input colour space set above and overwrite the other settings, so
  // every per-mode change has to follow.
  jpeg_set_defaults(&c); jpeg_set_quality(&c, 100, TRUE);
  // Luma defaults to 2x2 against 1x1 chroma; lowering it to 1x1 leaves chroma at full resolution.
  if (mode == 1) { c.comp_info[0].h_samp_factor = 1; c.comp_info[0].v_samp_factor = 1; }
  if (mode == 8) { c.comp_info[0].h_samp_factor = 2; c.comp_info[0].v_samp_factor = 1; }
  if (mode == 2) jpeg_simple_progression(&c);
  // An MCU row is 16 lines here, so the 64 lines give four rows with three restart markers between
  // them.
  if (mode == 4) c.restart_in_rows = 1;
  if (mode == 5) c.arith_code = TRUE;
  if (mode == 7) jpeg_set_colorspace(&c, JCS_YCCK);
  if (mode == 9) jpeg_set_colorspace(&c, JCS_RGB);
  jpeg_start_compress(&c, TRUE);
  unsigned char row[64 * 4];
  // jpeg_write_scanlines advances next_scanline, which ends the loop.
  while (c.next_scanline < 64) {
    int y = c.next_scanline;
    for (int x = 0; x < 64; x++) {
      // For example, x = 40, y = 20 gives 1 * 4 + 2 = 6.
      int b = (y / 16) * 4 + x / 16;
      // Spreads the 16 blocks over the full range: 15 * 17 = 255.
      if (comps == 1) row[x] = (unsigned char)(b * 17);
      else if (comps == 3) memcpy(row + 3 * x, rgb[b], 3);
      else for (int k = 0; k < 4; k++) row[4 * x + k] = 255 - cmyk[b][k];  // Adobe: stored inverted
    }
    JSAMPROW r = row; jpeg_write_scanlines(&c, &r, 1);
  }
  // Finishing writes out the buffered data, so it must precede fclose.
  jpeg_finish_compress(&c); fclose(f); jpeg_destroy_compress(&c);
}
int main(void) {
  write("blocks-420.jpg", 0); write("blocks-444.jpg", 1); write("blocks-progressive.jpg", 2); write("blocks-gray.jpg", 3);
  write("blocks-restart.jpg", 4); write("blocks-arithmetic.jpg", 5); write("blocks-cmyk-adobe.jpg", 6); write("blocks-ycck-adobe.jpg", 7);
  write("blocks-422.jpg", 8); write("blocks-rgb.jpg", 9);
  return 0;
}
