/* Two converted LVGL images compiled in, and the same picture's raw words read
   from the file the build wrote: each LVGL image is 16 x 16 RGB565A8, and its
   data is those very bytes (words, then alpha). */
#include <stdio.h>
#include <string.h>

#include "lvgl/lvgl.h"

LV_IMAGE_DECLARE(ok_icon);
LV_IMAGE_DECLARE(logo);

static int checkHeader(const char* name, const lv_image_dsc_t* image) {
  if (image->header.magic != LV_IMAGE_HEADER_MAGIC || image->header.cf != LV_COLOR_FORMAT_RGB565A8 ||
      image->header.w != 16 || image->header.h != 16 || image->data_size != 16 * 16 * 3) {
    fprintf(stderr, "%s: header cf %u, %u x %u, %u bytes\n", name, (unsigned)image->header.cf,
            (unsigned)image->header.w, (unsigned)image->header.h, (unsigned)image->data_size);
    return 0;
  }
  return 1;
}

int main(void) {
  if (!checkHeader("ok_icon", &ok_icon) || !checkHeader("logo", &logo)) return 1;
  unsigned char raw[16 * 16 * 3 + 1];
  FILE* file = fopen(RAW_FILE, "rb");
  if (!file) {
    perror(RAW_FILE);
    return 1;
  }
  size_t size = fread(raw, 1, sizeof raw, file);
  fclose(file);
  if (size != ok_icon.data_size || memcmp(raw, ok_icon.data, size) != 0) {
    fprintf(stderr, "%s: %zu bytes, other than ok_icon's data\n", RAW_FILE, size);
    return 1;
  }
  if (memcmp(logo.data, ok_icon.data, size) == 0) {
    fprintf(stderr, "logo and ok_icon hold the same data\n");
    return 1;
  }
  puts("app: ok");
  return 0;
}
