/*
 * Draws one image with LVGL on a display that exists only in memory and saves the pixels it shows.
 * korvanel_render registers the display, builds a screen holding the image and forces one refresh;
 * during it LVGL calls flush, which copies the rendered area into the static frame, and the frame
 * goes to the file last. frame_width has to be set before the refresh, because flush uses it as
 * the row length of frame.
 */
#include "render.h"

#include <stdio.h>

#include "lvgl.h"

static uint16_t frame[KORVANEL_RENDER_MAX_PIXELS];
static int32_t frame_width;

/* The display's flush: the rendered area's words into the frame. With
   LV_COLOR_16_SWAP a colour's bytes are the word high byte first (what an SPI
   panel takes), so its value is the word with its bytes exchanged. */
static void flush(lv_disp_drv_t * driver, const lv_area_t * area, lv_color_t * pixels)
{
    const int32_t w = lv_area_get_width(area);
    for(int32_t y = area->y1; y <= area->y2; y++) {
        /* LVGL packs the pixels by the width of the area, not by that of the display. */
        const lv_color_t * row = pixels + (size_t)(y - area->y1) * (size_t)w;
        for(int32_t x = area->x1; x <= area->x2; x++) {
            uint16_t word = row[x - area->x1].full;
#if LV_COLOR_16_SWAP
            word = (uint16_t)(word << 8 | word >> 8);
#endif
            frame[(size_t)y * (size_t)frame_width + (size_t)x] = word;
        }
    }
    lv_disp_flush_ready(driver);
}

int korvanel_render(const void * src, int32_t width, int32_t height, int32_t x, int32_t y, uint16_t background,
                    const char * out_path)
{
    static lv_color_t draw_buffer[KORVANEL_RENDER_MAX_PIXELS];
    static lv_disp_draw_buf_t buffers;
    static lv_disp_drv_t driver;
    /* frame and draw_buffer both hold KORVANEL_RENDER_MAX_PIXELS, so a larger display is turned
       away before either is used. */
    if(width <= 0 || height <= 0 || (size_t)width * (size_t)height > KORVANEL_RENDER_MAX_PIXELS) return 2;
    lv_init();
    lv_disp_draw_buf_init(&buffers, draw_buffer, NULL, (uint32_t)((size_t)width * (size_t)height));
    lv_disp_drv_init(&driver);
    driver.hor_res = (lv_coord_t)width;
    driver.ver_res = (lv_coord_t)height;
    driver.draw_buf = &buffers;
    driver.flush_cb = flush;
    driver.full_refresh = 1;
    lv_disp_t * display = lv_disp_drv_register(&driver);
    frame_width = width;

    /* The background's 565 fields widened so that LVGL packs them back to the same word. */
    lv_obj_t * screen = lv_scr_act();
    /* For the word 0xF800 red is 31, widened to 248, and LVGL's shift by 3 gives 31 again. */
    lv_obj_set_style_bg_color(screen, lv_color_make((uint8_t)((background >> 11) << 3),
                                                    (uint8_t)(((background >> 5) & 0x3F) << 2),
                                                    (uint8_t)((background & 0x1F) << 3)), 0);
    lv_obj_set_style_bg_opa(screen, LV_OPA_COVER, 0);
    lv_obj_t * image = lv_img_create(screen);
    lv_img_set_src(image, src);
    lv_obj_set_pos(image, (lv_coord_t)x, (lv_coord_t)y);
    lv_refr_now(display);

    FILE * out = fopen(out_path, "wb");
    if(out == NULL) return 1;
    const uint8_t size[4] = {(uint8_t)width, (uint8_t)(width >> 8), (uint8_t)height, (uint8_t)(height >> 8)};
    int ok = fwrite(size, 1, sizeof size, out) == sizeof size;
    for(size_t i = 0; i < (size_t)width * (size_t)height; i++) {
        const uint8_t word[2] = {(uint8_t)frame[i], (uint8_t)(frame[i] >> 8)};
        ok = ok && fwrite(word, 1, 2, out) == 2;
    }
    /* fclose comes first so that the file is closed even after a failed write, and its own failure
       counts too. */
    return fclose(out) == 0 && ok ? 0 : 1;
}
