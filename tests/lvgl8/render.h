/* The render harness of the LVGL 8 test: one image drawn by LVGL 8's software
   renderer on a 16-bit display. */
#ifndef KORVANEL_LVGL8_RENDER_H
#define KORVANEL_LVGL8_RENDER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KORVANEL_RENDER_MAX_PIXELS (128 * 128)

/* Draws src (an lv_img_dsc_t or a path such as "A:/tmp/pic.bin") at (x, y)
   on a width x height display whose screen is filled with background (an
   R5G6B5 word), and writes what the display shows to out_path: width and
   height (2 bytes each), then every row's R5G6B5 words; all little-endian,
   whatever LV_COLOR_16_SWAP the library was built with. 0 on success. */
int korvanel_render(const void * src, int32_t width, int32_t height, int32_t x, int32_t y, uint16_t background,
                    const char * out_path);

#ifdef __cplusplus
}
#endif

#endif
