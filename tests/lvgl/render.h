/* The render harness of the LVGL test: one image drawn by LVGL's software
   renderer on a 16-bit display. */
#ifndef KORVANEL_LVGL_RENDER_H
#define KORVANEL_LVGL_RENDER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KORVANEL_RENDER_MAX_PIXELS (128 * 128)

/* Draws src (an lv_image_dsc_t or a path such as "A:/tmp/pic.bin") at (x, y)
   on a width x height RGB565 display whose screen is filled with background,
   and writes what the display shows to out_path: width and height (2 bytes
   each), then every row's words; all little-endian. 0 on success. */
int korvanel_render(const void * src, int32_t width, int32_t height, int32_t x, int32_t y, uint16_t background,
                    const char * out_path);

/* The same display showing an lv_animimg of count frames played over
   duration_ms, as it shows at_ms after the animation starts. */
int korvanel_render_animation(const void * const * frames, uint32_t count, uint32_t duration_ms, uint32_t at_ms,
                              int32_t width, int32_t height, int32_t x, int32_t y, uint16_t background,
                              const char * out_path);

#ifdef __cplusplus
}
#endif

#endif
