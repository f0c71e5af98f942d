// The compose workers' per-pixel loops, compiled to WebAssembly with SIMD: sampling the
// decoded screen (4:2:0 planes) straight at the output's pixels, converting the face cam, and
// the finished picture's RGBA to 4:2:0. In JS the screen's and the picture's took ~20 + ~14 ms
// of a 1080p frame, and the screen's scaling by the canvas another ~22; here ~5 and ~2 (one
// idle core); a 640x480 face cam ~1.5 ms in JS. No libc: the caller lays out every buffer in
// this module's memory.
#include <stdint.h>
#include <wasm_simd128.h>

#define EXPORT(name) __attribute__((export_name(#name)))

static inline v128_t clamp255(v128_t v) {
  return wasm_i32x4_max(wasm_i32x4_min(v, wasm_i32x4_splat(255)), wasm_i32x4_splat(0));
}

static inline uint32_t convert_one(uint8_t y, uint8_t uc, uint8_t vc, const int32_t *k) {
  int32_t u = (int32_t)uc - 128, v = (int32_t)vc - 128;
  int32_t l = ((int32_t)y - k[1]) * k[0] + 512;
  int32_t r = (l + k[2] * v) >> 10, g = (l - (k[3] * u + k[4] * v)) >> 10, b = (l + k[5] * u) >> 10;
  r = r < 0 ? 0 : r > 255 ? 255 : r;
  g = g < 0 ? 0 : g > 255 ? 255 : g;
  b = b < 0 ? 0 : b > 255 ? 255 : b;
  return (uint32_t)r | ((uint32_t)g << 8) | ((uint32_t)b << 16);
}

// RGBA of source pixels [from, to) of row r, converted exactly as the JS conversion to
// RGBA does (fixed point at 2^10, each channel floored and clamped): so what is sampled from
// it is what a canvas samples from the converted frame. Four pixels (two chroma samples) at a
// time from an even column on, the odd first and the last few one by one.
static void convert_span(const uint8_t *yrow, const uint8_t *urow, const uint8_t *vrow, int from, int to,
                         const int32_t *k, uint32_t *out) {
  int x = from;
  for (; x < to && ((x & 1) || x + 4 > to); x++) out[x] = convert_one(yrow[x], urow[x >> 1], vrow[x >> 1], k);
  const v128_t yk = wasm_i32x4_splat(k[0]), yoff = wasm_i32x4_splat(k[1]), rv = wasm_i32x4_splat(k[2]);
  const v128_t gu = wasm_i32x4_splat(k[3]), gv = wasm_i32x4_splat(k[4]), bu = wasm_i32x4_splat(k[5]);
  const v128_t round = wasm_i32x4_splat(512), c128 = wasm_i32x4_splat(128);
  // Eight pixels (four chroma samples) at a time: each sample's terms computed once, and the
  // clamp to 0..255 done by the saturating narrowing that packs the channels.
  for (; x + 8 <= to; x += 8) {
    v128_t y16 = wasm_u16x8_extend_low_u8x16(wasm_v128_load64_zero(yrow + x));
    v128_t u = wasm_i32x4_sub(wasm_u32x4_extend_low_u16x8(wasm_u16x8_extend_low_u8x16(wasm_v128_load32_zero(urow + (x >> 1)))), c128);
    v128_t v = wasm_i32x4_sub(wasm_u32x4_extend_low_u16x8(wasm_u16x8_extend_low_u8x16(wasm_v128_load32_zero(vrow + (x >> 1)))), c128);
    v128_t rc = wasm_i32x4_mul(rv, v), gc = wasm_i32x4_add(wasm_i32x4_mul(gu, u), wasm_i32x4_mul(gv, v)), bc = wasm_i32x4_mul(bu, u);
    v128_t l0 = wasm_i32x4_add(wasm_i32x4_mul(wasm_i32x4_sub(wasm_u32x4_extend_low_u16x8(y16), yoff), yk), round);
    v128_t l1 = wasm_i32x4_add(wasm_i32x4_mul(wasm_i32x4_sub(wasm_u32x4_extend_high_u16x8(y16), yoff), yk), round);
    // Pixels 0-3 take samples 0, 0, 1, 1; pixels 4-7 samples 2, 2, 3, 3.
    v128_t rc0 = wasm_i32x4_shuffle(rc, rc, 0, 0, 1, 1), rc1 = wasm_i32x4_shuffle(rc, rc, 2, 2, 3, 3);
    v128_t gc0 = wasm_i32x4_shuffle(gc, gc, 0, 0, 1, 1), gc1 = wasm_i32x4_shuffle(gc, gc, 2, 2, 3, 3);
    v128_t bc0 = wasm_i32x4_shuffle(bc, bc, 0, 0, 1, 1), bc1 = wasm_i32x4_shuffle(bc, bc, 2, 2, 3, 3);
    // Before the clamp each channel lies within -250..530: exact in 16 bits.
    v128_t r = wasm_i16x8_narrow_i32x4(wasm_i32x4_shr(wasm_i32x4_add(l0, rc0), 10), wasm_i32x4_shr(wasm_i32x4_add(l1, rc1), 10));
    v128_t g = wasm_i16x8_narrow_i32x4(wasm_i32x4_shr(wasm_i32x4_sub(l0, gc0), 10), wasm_i32x4_shr(wasm_i32x4_sub(l1, gc1), 10));
    v128_t b = wasm_i16x8_narrow_i32x4(wasm_i32x4_shr(wasm_i32x4_add(l0, bc0), 10), wasm_i32x4_shr(wasm_i32x4_add(l1, bc1), 10));
    v128_t rg = wasm_u8x16_narrow_i16x8(r, g), b0 = wasm_u8x16_narrow_i16x8(b, wasm_i16x8_splat(0));
    wasm_v128_store(out + x, wasm_i8x16_shuffle(rg, b0, 0, 8, 16, 24, 1, 9, 17, 25, 2, 10, 18, 26, 3, 11, 19, 27));
    wasm_v128_store(out + x + 4, wasm_i8x16_shuffle(rg, b0, 4, 12, 20, 24, 5, 13, 21, 25, 6, 14, 22, 26, 7, 15, 23, 27));
  }
  for (; x + 4 <= to; x += 4) {
    v128_t y = wasm_u32x4_extend_low_u16x8(wasm_u16x8_extend_low_u8x16(wasm_v128_load32_zero(yrow + x)));
    // U0 U0 U1 U1 V0 V0 V1 V1: each chroma sample serves two pixels.
    v128_t uv = wasm_u16x8_extend_low_u8x16(wasm_i8x16_shuffle(wasm_v128_load16_splat(urow + (x >> 1)),
                                                              wasm_v128_load16_splat(vrow + (x >> 1)), 0, 0, 1, 1,
                                                              16, 16, 17, 17, 0, 0, 0, 0, 0, 0, 0, 0));
    v128_t u = wasm_i32x4_sub(wasm_u32x4_extend_low_u16x8(uv), c128);
    v128_t v = wasm_i32x4_sub(wasm_u32x4_extend_high_u16x8(uv), c128);
    v128_t l = wasm_i32x4_add(wasm_i32x4_mul(wasm_i32x4_sub(y, yoff), yk), round);
    v128_t r = clamp255(wasm_i32x4_shr(wasm_i32x4_add(l, wasm_i32x4_mul(rv, v)), 10));
    v128_t g = clamp255(wasm_i32x4_shr(wasm_i32x4_sub(l, wasm_i32x4_add(wasm_i32x4_mul(gu, u), wasm_i32x4_mul(gv, v))), 10));
    v128_t b = clamp255(wasm_i32x4_shr(wasm_i32x4_add(l, wasm_i32x4_mul(bu, u)), 10));
    wasm_v128_store(out + x, wasm_v128_or(r, wasm_v128_or(wasm_i32x4_shl(g, 8), wasm_i32x4_shl(b, 16))));
  }
  for (; x < to; x++) out[x] = convert_one(yrow[x], urow[x >> 1], vrow[x >> 1], k);
}

// A whole frame as RGBA (alpha 255), rows of `width` pixels at `out`: each pixel exactly as the
// JS conversion gives it. For the face cam, drawn (and scaled) by the canvas.
EXPORT(i420_to_rgba) void i420_to_rgba(const uint8_t *yp, int y_stride, const uint8_t *up, int u_stride,
                                       const uint8_t *vp, int v_stride, int width, int height,
                                       const int32_t *k, uint32_t *out) {
  const v128_t alpha = wasm_i32x4_splat((int32_t)0xff000000u);
  for (int r = 0; r < height; r++) {
    uint32_t *row = out + (intptr_t)r * width;
    convert_span(yp + (intptr_t)r * y_stride, up + (intptr_t)(r >> 1) * u_stride, vp + (intptr_t)(r >> 1) * v_stride,
                 0, width, k, row);
    int x = 0;
    for (; x + 4 <= width; x += 4) wasm_v128_store(row + x, wasm_v128_or(wasm_v128_load(row + x), alpha));
    for (; x < width; x++) row[x] |= 0xff000000u;
  }
}

typedef struct {
  int32_t at[2];  // source rows held, -1 for none
  float *rgb[2];  // each: R, G and B of the output's columns, n apart
} RowCache;

typedef struct {
  const uint8_t *yp, *up, *vp;
  int y_stride, u_stride, v_stride;
  int from, to;  // the source columns any tap reads
  const int32_t *a, *b;
  const float *w;
  int n;
  const int32_t *k;
  uint32_t *converted;
} Rows;

// Row r converted, then interpolated at the output's columns; computed at most once while it
// stays among the two held. Rows only move down and the other row of an output row is r or
// r + 1, so the lower-numbered one held is the one to drop.
static const float *row_at(RowCache *c, const Rows *s, int r) {
  if (c->at[0] == r) return c->rgb[0];
  if (c->at[1] == r) return c->rgb[1];
  int slot = c->at[0] < c->at[1] ? 0 : 1;
  convert_span(s->yp + (intptr_t)r * s->y_stride, s->up + (intptr_t)(r >> 1) * s->u_stride,
               s->vp + (intptr_t)(r >> 1) * s->v_stride, s->from, s->to, s->k, s->converted);
  float *red = c->rgb[slot], *green = red + s->n, *blue = green + s->n;
  const uint32_t *px = s->converted;
  const v128_t ff = wasm_i32x4_splat(0xff);
  // n is a multiple of four, its taps all set (sample_i420). A tap's second pixel is the one
  // after its first, or it has no weight: one 8-byte load reads both, and where the weight is 0
  // the second (perhaps the slot past the span, which the scratch holds) adds exactly 0.
  for (int i = 0; i < s->n; i += 4) {
    const int32_t *a = s->a + i;
    v128_t p01 = wasm_v128_load64_lane(px + a[1], wasm_v128_load64_zero(px + a[0]), 1);
    v128_t p23 = wasm_v128_load64_lane(px + a[3], wasm_v128_load64_zero(px + a[2]), 1);
    v128_t p = wasm_i32x4_shuffle(p01, p23, 0, 2, 4, 6), q = wasm_i32x4_shuffle(p01, p23, 1, 3, 5, 7);
    v128_t w = wasm_v128_load(s->w + i);
    // The converted pixels' top byte is 0: blue needs no mask, red no shift.
    v128_t pc[3] = {wasm_v128_and(p, ff), wasm_v128_and(wasm_u32x4_shr(p, 8), ff), wasm_u32x4_shr(p, 16)};
    v128_t qc[3] = {wasm_v128_and(q, ff), wasm_v128_and(wasm_u32x4_shr(q, 8), ff), wasm_u32x4_shr(q, 16)};
    float *dst[3] = {red + i, green + i, blue + i};
    for (int c = 0; c < 3; c++) {
      v128_t pf = wasm_f32x4_convert_i32x4(pc[c]), qf = wasm_f32x4_convert_i32x4(qc[c]);
      wasm_v128_store(dst[c], wasm_f32x4_add(pf, wasm_f32x4_mul(wasm_f32x4_sub(qf, pf), w)));
    }
  }
  c->at[slot] = r;
  return c->rgb[slot];
}

// Tap of a bilinear filter at source position f, clamped to the edge pixels.
static void tap(float f, int size, int32_t *a, int32_t *b, float *w) {
  if (!(f > 0.0f)) {
    *a = 0; *b = 0; *w = 0.0f;
  } else if (f >= (float)(size - 1)) {
    *a = size - 1; *b = size - 1; *w = 0.0f;
  } else {
    int i = (int)f;
    *a = i; *b = i + 1; *w = f - (float)i;
  }
}

// Bytes of scratch memory sample_i420 needs for an output `width` and a source `src_w` pixels wide.
EXPORT(sample_scratch_bytes) int sample_scratch_bytes(int width, int src_w) {
  int n = (width + 3) & ~3;
  return n * 4 * (3 + 6) + (src_w + 1) * 4;
}

// Writes out_w x out_h RGBA pixels (alpha 255) at `out`: output pixel (x, y) is the bilinear
// sample at source pixel (x0 + x * dx, y0 + y * dy) of the screen converted to RGBA, as a
// canvas draws the converted screen scaled. k: the conversion's fixed-point terms (luma
// scale and offset, V in R, U and V in G, U in B).
EXPORT(sample_i420) void sample_i420(const uint8_t *yp, int y_stride, const uint8_t *up, int u_stride,
                                     const uint8_t *vp, int v_stride, int src_w, int src_h, uint32_t *out,
                                     int out_w, int out_h, float x0, float dx, float y0, float dy,
                                     const int32_t *k, uint8_t *scratch) {
  int n = (out_w + 3) & ~3;
  int32_t *a = (int32_t *)scratch;
  int32_t *b = a + n;
  float *wx = (float *)(b + n);
  float *rows = wx + n;
  uint32_t *converted = (uint32_t *)(rows + 6 * n);
  for (int x = 0; x < n; x++) tap(x0 + (float)(x < out_w ? x : out_w - 1) * dx, src_w, &a[x], &b[x], &wx[x]);
  Rows s = {yp, up, vp, y_stride, u_stride, v_stride, a[0], b[n - 1] + 1, a, b, wx, n, k, converted};
  RowCache cache = {{-1, -1}, {rows, rows + 3 * n}};
  const v128_t half = wasm_f32x4_splat(0.5f);
  const v128_t alpha = wasm_i32x4_splat((int32_t)0xff000000u);
  for (int y = 0; y < out_h; y++) {
    int32_t ra, rb;
    float wy;
    tap(y0 + (float)y * dy, src_h, &ra, &rb, &wy);
    const float *top = row_at(&cache, &s, ra);
    const float *bottom = row_at(&cache, &s, rb);
    const v128_t vwy = wasm_f32x4_splat(wy);
    uint32_t *o = out + (intptr_t)y * out_w;
    int x = 0;
    for (; x + 4 <= out_w; x += 4) {
      v128_t px = alpha;
      for (int c = 0; c < 3; c++) {
        v128_t t = wasm_v128_load(top + c * n + x), u = wasm_v128_load(bottom + c * n + x);
        v128_t v = wasm_f32x4_add(wasm_f32x4_add(t, wasm_f32x4_mul(wasm_f32x4_sub(u, t), vwy)), half);
        px = wasm_v128_or(px, wasm_i32x4_shl(wasm_i32x4_trunc_sat_f32x4(v), 8 * c));
      }
      wasm_v128_store(o + x, px);
    }
    for (; x < out_w; x++) {
      uint32_t px = 0xff000000u;
      for (int c = 0; c < 3; c++) {
        float t = top[c * n + x], u = bottom[c * n + x];
        px |= (uint32_t)(t + (u - t) * wy + 0.5f) << (8 * c);
      }
      o[x] = px;
    }
  }
}

static inline uint8_t luma(uint32_t p, int rs, int bs) {
  return (uint8_t)((66 * ((p >> rs) & 0xff) + 129 * ((p >> 8) & 0xff) + 25 * ((p >> bs) & 0xff) + 0x1080) >> 8);
}

// Eight pixels' channels as 16-bit lanes: the channel in byte 0, byte 1 (green) and byte 2 of
// each pixel. Every term of the luma and chroma sums stays below 2^16, so the arithmetic runs
// eight lanes at a time, exact as in 32 bits.
typedef struct {
  v128_t c0, c1, c2;
} Channels8;

static inline Channels8 channels8(const uint32_t *px) {
  v128_t a = wasm_v128_load(px), b = wasm_v128_load(px + 4);
  v128_t c01 = wasm_i8x16_shuffle(a, b, 0, 4, 8, 12, 16, 20, 24, 28, 1, 5, 9, 13, 17, 21, 25, 29);
  v128_t c2 = wasm_i8x16_shuffle(a, b, 2, 6, 10, 14, 18, 22, 26, 30, 2, 6, 10, 14, 18, 22, 26, 30);
  return (Channels8){wasm_u16x8_extend_low_u8x16(c01), wasm_u16x8_extend_high_u8x16(c01), wasm_u16x8_extend_low_u8x16(c2)};
}

// Eight pixels' luma in 16-bit lanes (at most 235). w0, w2: the weights of bytes 0 and 2 (red's
// 66 and blue's 25, in the picture's order).
static inline v128_t luma8(const uint32_t *px, v128_t w0, v128_t w2) {
  Channels8 c = channels8(px);
  v128_t y = wasm_i16x8_add(wasm_i16x8_mul(c.c0, w0), wasm_i16x8_mul(c.c1, wasm_i16x8_splat(129)));
  y = wasm_i16x8_add(y, wasm_i16x8_add(wasm_i16x8_mul(c.c2, w2), wasm_i16x8_splat(0x1080)));
  return wasm_u16x8_shr(y, 8);
}

// Sixteen pixels' luma as sixteen bytes.
static inline void luma16(const uint32_t *src, uint8_t *out, v128_t w0, v128_t w2) {
  wasm_v128_store(out, wasm_u8x16_narrow_i16x8(luma8(src, w0, w2), luma8(src + 8, w0, w2)));
}

// Sums of adjacent lane pairs of a and then of b: eight 2-pixel sums.
static inline v128_t pair_sums(v128_t a, v128_t b) {
  v128_t even = wasm_i16x8_shuffle(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
  v128_t odd = wasm_i16x8_shuffle(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
  return wasm_i16x8_add(even, odd);
}

// One channel's means of eight 2 x 2 blocks, rounded, from the blocks' four 8-pixel halves.
static inline v128_t block_means(v128_t top_a, v128_t top_b, v128_t bottom_a, v128_t bottom_b) {
  v128_t s = pair_sums(wasm_i16x8_add(top_a, bottom_a), wasm_i16x8_add(top_b, bottom_b));
  return wasm_u16x8_shr(wasm_i16x8_add(s, wasm_i16x8_splat(2)), 2);
}

// The chroma of eight 2 x 2 blocks: sixteen pixels of a row and the sixteen below them.
static inline void chroma8(const uint32_t *top, const uint32_t *bottom, uint8_t *u, uint8_t *v, int bgra) {
  Channels8 ta = channels8(top), tb = channels8(top + 8), ba = channels8(bottom), bb = channels8(bottom + 8);
  v128_t m0 = block_means(ta.c0, tb.c0, ba.c0, bb.c0);
  v128_t g = block_means(ta.c1, tb.c1, ba.c1, bb.c1);
  v128_t m2 = block_means(ta.c2, tb.c2, ba.c2, bb.c2);
  v128_t r = bgra ? m2 : m0, b = bgra ? m0 : m2;
  v128_t k8080 = wasm_i16x8_splat((int16_t)0x8080);
  v128_t uu = wasm_i16x8_add(wasm_i16x8_sub(wasm_i16x8_mul(b, wasm_i16x8_splat(112)),
                                            wasm_i16x8_add(wasm_i16x8_mul(g, wasm_i16x8_splat(74)),
                                                           wasm_i16x8_mul(r, wasm_i16x8_splat(38)))),
                             k8080);
  v128_t vv = wasm_i16x8_add(wasm_i16x8_sub(wasm_i16x8_mul(r, wasm_i16x8_splat(112)),
                                            wasm_i16x8_add(wasm_i16x8_mul(g, wasm_i16x8_splat(94)),
                                                           wasm_i16x8_mul(b, wasm_i16x8_splat(18)))),
                             k8080);
  v128_t uv = wasm_u8x16_narrow_i16x8(wasm_u16x8_shr(uu, 8), wasm_u16x8_shr(vv, 8));
  wasm_v128_store64_lane(u, uv, 0);
  wasm_v128_store64_lane(v, uv, 1);
}

// Packed RGBA (bgra = 0) or BGRA (bgra = 1) to 4:2:0 at `out`: Y, then U, then V; BT.601
// limited range with the native converter's integer weights. Each chroma sample is the mean of
// its 2 x 2 block; an odd last row or column keeps only its luma, as the native side does.
// Sixteen pixels (luma) and eight blocks (chroma) at a time, the rest one by one; a row pair's
// chroma right after its luma, while the rows are in the cache.
EXPORT(packed_to_i420) void packed_to_i420(const uint32_t *src, int bgra, int w, int h, uint8_t *out) {
  const int rs = bgra ? 16 : 0, bs = bgra ? 0 : 16;
  const int cw = w >> 1, ch = h >> 1;
  const v128_t w0 = wasm_i16x8_splat(bgra ? 25 : 66), w2 = wasm_i16x8_splat(bgra ? 66 : 25);
  uint8_t *uo = out + (intptr_t)w * h;
  uint8_t *vo = uo + (intptr_t)cw * ch;
  for (int y = 0; y < h; y++) {
    const uint32_t *row = src + (intptr_t)y * w;
    uint8_t *yo = out + (intptr_t)y * w;
    int x = 0;
    for (; x + 16 <= w; x += 16) luma16(row + x, yo + x, w0, w2);
    for (; x < w; x++) yo[x] = luma(row[x], rs, bs);
    if (!(y & 1)) continue;
    const uint32_t *top = row - w, *bottom = row;
    uint8_t *u = uo + (intptr_t)(y >> 1) * cw;
    uint8_t *v = vo + (intptr_t)(y >> 1) * cw;
    int cx = 0;
    for (; cx + 8 <= cw; cx += 8) chroma8(top + 2 * cx, bottom + 2 * cx, u + cx, v + cx, bgra);
    for (; cx < cw; cx++) {
      uint32_t a = top[2 * cx], b = top[2 * cx + 1], c = bottom[2 * cx], d = bottom[2 * cx + 1];
      int r = (int)((((a >> rs) & 0xff) + ((b >> rs) & 0xff) + ((c >> rs) & 0xff) + ((d >> rs) & 0xff) + 2) >> 2);
      int g = (int)((((a >> 8) & 0xff) + ((b >> 8) & 0xff) + ((c >> 8) & 0xff) + ((d >> 8) & 0xff) + 2) >> 2);
      int bl = (int)((((a >> bs) & 0xff) + ((b >> bs) & 0xff) + ((c >> bs) & 0xff) + ((d >> bs) & 0xff) + 2) >> 2);
      u[cx] = (uint8_t)((112 * bl - 74 * g - 38 * r + 0x8080) >> 8);
      v[cx] = (uint8_t)((112 * r - 94 * g - 18 * bl + 0x8080) >> 8);
    }
  }
}
