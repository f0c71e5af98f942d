// The pointer the stand-in desktop shows: a 32x32 arrow, white with a black edge, its tip at
// the hotspot (0,0). Sent as the cursor metadata's bitmap, or drawn into the picture.
#pragma once
#include <stdint.h>

#define POINTER_SPRITE_SIZE 32
#define POINTER_SPRITE_HOTSPOT_X 0
#define POINTER_SPRITE_HOTSPOT_Y 0

// 0 outside, 1 the edge (black), 2 the fill (white).
static inline int pointer_sprite_at(int x, int y) {
  if (x < 0 || y < 0 || y >= 20) return 0;
  int width = y * 3 / 5;  // the arrow widens down to row 19
  if (x > width) return 0;
  return (x == 0 || x >= width - 1 || y == 19) ? 1 : 2;
}

// ARGB bytes (A, R, G, B), rows of POINTER_SPRITE_SIZE * 4.
static inline void pointer_sprite_fill_argb(uint8_t *out) {
  for (int y = 0; y < POINTER_SPRITE_SIZE; y++)
    for (int x = 0; x < POINTER_SPRITE_SIZE; x++) {
      uint8_t *px = out + (y * POINTER_SPRITE_SIZE + x) * 4;
      int kind = pointer_sprite_at(x, y);
      uint8_t level = kind == 2 ? 0xff : 0x00;
      px[0] = kind ? 0xff : 0x00;
      px[1] = px[2] = px[3] = level;
    }
}

// Draws the arrow with its hotspot at (px, py) into a BGRx picture.
static inline void pointer_sprite_draw_bgrx(uint8_t *dst, int width, int height, int stride, int px, int py) {
  for (int y = 0; y < POINTER_SPRITE_SIZE; y++)
    for (int x = 0; x < POINTER_SPRITE_SIZE; x++) {
      int kind = pointer_sprite_at(x, y);
      int dx = px - POINTER_SPRITE_HOTSPOT_X + x, dy = py - POINTER_SPRITE_HOTSPOT_Y + y;
      if (!kind || dx < 0 || dy < 0 || dx >= width || dy >= height) continue;
      uint8_t *p = dst + dy * stride + dx * 4;
      uint8_t level = kind == 2 ? 0xff : 0x00;
      p[0] = p[1] = p[2] = level;
    }
}
