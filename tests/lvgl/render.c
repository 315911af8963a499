/*
 * Draws one image, or an animation at a chosen moment, with LVGL in memory and saves the screen's
 * RGB565 words to a file. Both entry points check the size, let make_display set LVGL up, add
 * their widget and force a refresh, during which LVGL calls flush to fill the static frame that
 * write_display then saves. Frame, its width and the clock are shared statics, so the refresh has
 * to come before the write.
 */
#include "render.h"

#include <stdio.h>

#include "lvgl.h"

static uint16_t frame[KORVANEL_RENDER_MAX_PIXELS];
static int32_t frame_width;

/* The display's flush: the rendered area's words into the frame. */
static void flush(lv_display_t * display, const lv_area_t * area, uint8_t * pixels)
{
    const int32_t w = lv_area_get_width(area);
    for(int32_t y = area->y1; y <= area->y2; y++) {
        /* Rows of the area are packed, w words each, and x2 and y2 are inclusive. */
        const uint16_t * row = (const uint16_t *)pixels + (size_t)(y - area->y1) * (size_t)w;
        for(int32_t x = area->x1; x <= area->x2; x++) {
            frame[(size_t)y * (size_t)frame_width + (size_t)x] = row[x - area->x1];
        }
    }
    /* Without this LVGL would go on waiting for the buffer. */
    lv_display_flush_ready(display);
}

/* The time LVGL reads: moved by hand, so an animation shows where it is asked. */
static uint32_t now_ms;
static uint32_t tick(void)
{
    return now_ms;
}

/* The display of width x height over the screen filled with background, and
   the image on it: an image widget, or an lv_animimg when frames is given. */
static lv_display_t * make_display(int32_t width, int32_t height, uint16_t background)
{
    /* Static because LVGL draws into it after this function returns; full mode needs room for the
       whole screen, which the callers' size check ensures. */
    static uint16_t draw_buffer[KORVANEL_RENDER_MAX_PIXELS];
    lv_init();
    lv_tick_set_cb(tick);
    lv_display_t * display = lv_display_create(width, height);
    lv_display_set_color_format(display, LV_COLOR_FORMAT_RGB565);
    lv_display_set_buffers(display, draw_buffer, NULL, (uint32_t)((size_t)width * (size_t)height * 2),
                           LV_DISPLAY_RENDER_MODE_FULL);
    lv_display_set_flush_cb(display, flush);
    /* flush uses this as its row stride, so it is set before any refresh. */
    frame_width = width;

    /* The background's 565 fields widened so that LVGL packs them back to the same word. */
    lv_obj_t * screen = lv_screen_active();
    /* Red 31 becomes 248, and LVGL's shift right by 3 gives 31 again. */
    lv_obj_set_style_bg_color(screen, lv_color_make((uint8_t)((background >> 11) << 3),
                                                    (uint8_t)(((background >> 5) & 0x3F) << 2),
                                                    (uint8_t)((background & 0x1F) << 3)), 0);
    lv_obj_set_style_bg_opa(screen, LV_OPA_COVER, 0);
    return display;
}

/* What the display shows, to out_path. */
static int write_display(int32_t width, int32_t height, const char * out_path)
{
    FILE * out = fopen(out_path, "wb");
    if(out == NULL) return 1;
    const uint8_t size[4] = {(uint8_t)width, (uint8_t)(width >> 8), (uint8_t)height, (uint8_t)(height >> 8)};
    int ok = fwrite(size, 1, sizeof size, out) == sizeof size;
    for(size_t i = 0; i < (size_t)width * (size_t)height; i++) {
        /* Low byte first whatever the host's byte order. */
        const uint8_t word[2] = {(uint8_t)frame[i], (uint8_t)(frame[i] >> 8)};
        ok = ok && fwrite(word, 1, 2, out) == 2;
    }
    /* Closes even after a failed write, and counts an error in flushing buffered bytes as failure. */
    return fclose(out) == 0 && ok ? 0 : 1;
}

int korvanel_render(const void * src, int32_t width, int32_t height, int32_t x, int32_t y, uint16_t background,
                    const char * out_path)
{
    /* Signs are tested first, as a negative value cast to size_t would turn huge. */
    if(width <= 0 || height <= 0 || (size_t)width * (size_t)height > KORVANEL_RENDER_MAX_PIXELS) return 2;
    lv_display_t * display = make_display(width, height, background);
    lv_obj_t * image = lv_image_create(lv_screen_active());
    lv_image_set_src(image, src);
    lv_obj_set_pos(image, x, y);
    lv_refr_now(display);
    return write_display(width, height, out_path);
}

int korvanel_render_animation(const void * const * frames, uint32_t count, uint32_t duration_ms, uint32_t at_ms,
                              int32_t width, int32_t height, int32_t x, int32_t y, uint16_t background,
                              const char * out_path)
{
    if(width <= 0 || height <= 0 || (size_t)width * (size_t)height > KORVANEL_RENDER_MAX_PIXELS) return 2;
    now_ms = 0;
    lv_display_t * display = make_display(width, height, background);
    lv_obj_t * animation = lv_animimg_create(lv_screen_active());
    lv_animimg_set_src(animation, (const void **)frames, count);
    lv_animimg_set_duration(animation, duration_ms);
    lv_animimg_set_repeat_count(animation, LV_ANIM_REPEAT_INFINITE);
    lv_obj_set_pos(animation, x, y);
    lv_animimg_start(animation);
    /* Runs the timers at 0 ms before the clock jumps, so at_ms counts from the start: 195 of 390
       ms falls mid-way through the second of three frames, and 585 shows it again. */
    lv_timer_handler();
    now_ms = at_ms;
    lv_timer_handler();
    lv_refr_now(display);
    return write_display(width, height, out_path);
}
