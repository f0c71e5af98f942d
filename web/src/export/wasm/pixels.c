// The compose workers' two per-pixel loops, compiled to WebAssembly with SIMD: sampling the
// decoded screen (4:2:0 planes) straight at the output's pixels, and the finished picture's
// RGBA to 4:2:0. In JS they took ~20 + ~14 ms of a 1080p frame, and the screen's scaling by
// the canvas another ~22. No libc: the caller lays out every buffer in this module's memory.
#include <stdint.h>
#include <wasm_simd128.h>

#define EXPORT(name) __attribute__((export_name(#name)))

// RGBA of source pixels [from, to) of row r, converted exactly as the JS conversion to
// RGBA does (fixed point at 2^10, each channel floored and clamped): so what is sampled from
// it is what a canvas samples from the converted frame.
static void convert_span(const uint8_t *yrow, const uint8_t *urow, const uint8_t *vrow, int from, int to,
                         const int32_t *k, uint32_t *out) {
  const int32_t yk = k[0], yoff = k[1], rv = k[2], gu = k[3], gv = k[4], bu = k[5];
  for (int x = from; x < to; x++) {
    int32_t u = (int32_t)urow[x >> 1] - 128, v = (int32_t)vrow[x >> 1] - 128;
    int32_t l = ((int32_t)yrow[x] - yoff) * yk + 512;
    int32_t r = (l + rv * v) >> 10, g = (l - (gu * u + gv * v)) >> 10, b = (l + bu * u) >> 10;
    r = r < 0 ? 0 : r > 255 ? 255 : r;
    g = g < 0 ? 0 : g > 255 ? 255 : g;
    b = b < 0 ? 0 : b > 255 ? 255 : b;
    out[x] = (uint32_t)r | ((uint32_t)g << 8) | ((uint32_t)b << 16);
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
  for (int i = 0; i < s->n; i++) {
    uint32_t p = s->converted[s->a[i]], q = s->converted[s->b[i]];
    float w = s->w[i];
    float pr = (float)(p & 0xff), pg = (float)((p >> 8) & 0xff), pb = (float)((p >> 16) & 0xff);
    red[i] = pr + ((float)(q & 0xff) - pr) * w;
    green[i] = pg + ((float)((q >> 8) & 0xff) - pg) * w;
    blue[i] = pb + ((float)((q >> 16) & 0xff) - pb) * w;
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
  return n * 4 * (3 + 6) + src_w * 4;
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

// Packed RGBA (bgra = 0) or BGRA (bgra = 1) to 4:2:0 at `out`: Y, then U, then V; BT.601
// limited range with the native converter's integer weights. Each chroma sample is the mean of
// its 2 x 2 block; an odd last row or column keeps only its luma, as the native side does.
EXPORT(packed_to_i420) void packed_to_i420(const uint32_t *src, int bgra, int w, int h, uint8_t *out) {
  const int rs = bgra ? 16 : 0, bs = bgra ? 0 : 16;
  const int cw = w >> 1, ch = h >> 1;
  uint8_t *uo = out + (intptr_t)w * h;
  uint8_t *vo = uo + (intptr_t)cw * ch;
  for (int cy = 0; cy < ch; cy++) {
    const uint32_t *top = src + (intptr_t)2 * cy * w;
    const uint32_t *bottom = top + w;
    uint8_t *yt = out + (intptr_t)2 * cy * w;
    uint8_t *yb = yt + w;
    uint8_t *u = uo + (intptr_t)cy * cw;
    uint8_t *v = vo + (intptr_t)cy * cw;
    for (int x = 0; x < w; x++) {
      yt[x] = luma(top[x], rs, bs);
      yb[x] = luma(bottom[x], rs, bs);
    }
    for (int cx = 0; cx < cw; cx++) {
      uint32_t a = top[2 * cx], b = top[2 * cx + 1], c = bottom[2 * cx], d = bottom[2 * cx + 1];
      int r = (int)((((a >> rs) & 0xff) + ((b >> rs) & 0xff) + ((c >> rs) & 0xff) + ((d >> rs) & 0xff) + 2) >> 2);
      int g = (int)((((a >> 8) & 0xff) + ((b >> 8) & 0xff) + ((c >> 8) & 0xff) + ((d >> 8) & 0xff) + 2) >> 2);
      int bl = (int)((((a >> bs) & 0xff) + ((b >> bs) & 0xff) + ((c >> bs) & 0xff) + ((d >> bs) & 0xff) + 2) >> 2);
      u[cx] = (uint8_t)((112 * bl - 74 * g - 38 * r + 0x8080) >> 8);
      v[cx] = (uint8_t)((112 * r - 94 * g - 18 * bl + 0x8080) >> 8);
    }
  }
  if (h & 1) {
    const uint32_t *row = src + (intptr_t)(h - 1) * w;
    uint8_t *y = out + (intptr_t)(h - 1) * w;
    for (int x = 0; x < w; x++) y[x] = luma(row[x], rs, bs);
  }
}
