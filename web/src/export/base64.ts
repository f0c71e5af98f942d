// Base64 (RFC 4648, with padding) of bytes into one string: the characters are written as
// bytes and decoded once, so no intermediate strings are built.

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const CODES = Uint8Array.from(ALPHABET, (c) => c.charCodeAt(0));
/** The two characters of each 12-bit value, as one little-endian 16-bit store. */
const PAIRS = (() => {
  const t = new Uint16Array(4096);
  for (let v = 0; v < 4096; v++) t[v] = CODES[v >> 6] | (CODES[v & 63] << 8);
  return t;
})();
const ascii = new TextDecoder('latin1');

export function bytesToBase64(bytes: Uint8Array): string {
  const n = bytes.length;
  const whole = n - (n % 3);
  const out = new Uint8Array(4 * Math.ceil(n / 3));
  const out16 = new Uint16Array(out.buffer, 0, out.length >> 1);
  let o = 0;
  for (let i = 0; i < whole; i += 3) {
    const v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out16[o++] = PAIRS[v >> 12];
    out16[o++] = PAIRS[v & 0xfff];
  }
  const rest = n - whole;
  if (rest > 0) {
    const a = bytes[whole];
    const b = rest > 1 ? bytes[whole + 1] : 0;
    const at = 2 * o;
    out[at] = CODES[a >> 2];
    out[at + 1] = CODES[((a & 3) << 4) | (b >> 4)];
    out[at + 2] = rest > 1 ? CODES[(b & 15) << 2] : 61;
    out[at + 3] = 61;
  }
  return ascii.decode(out);
}
