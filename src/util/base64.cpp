/*
 * Converts between bytes and base64 text through one alphabet: the encoder indexes it directly,
 * the decoder uses a reverse table built from it at compile time. Decoding scans the whole input
 * for bad symbols, length and padding before it unpacks anything, so the unpacking loops look
 * symbols up unchecked. Only the spare bits of the last symbol are tested after that.
 */
#include "util/base64.h"

#include <array>

namespace brivel {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes outside the alphabet map to -1, "=" included, so the decoder must handle "=" before its
// lookup.
constexpr std::array<int8_t, 256> make_table() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

std::string symbol_error(const char* what, unsigned char byte, size_t offset) {
  return std::string(what) + " " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

Result<std::vector<uint8_t>> base64_decode_strict(std::string_view text) {
  const size_t n = text.size();
  size_t symbols = 0;
  // The value n means that no padding has been seen yet.
  size_t pad_start = n;
  for (size_t i = 0; i < n; ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b == '=') {
      if (pad_start == n) pad_start = i;
      continue;
    }
    if (kTable[b] < 0 || pad_start != n) {
      // A symbol after padding started: the padding byte is what is out of place.
      size_t at = pad_start != n ? pad_start : i;
      return err(symbol_error("Invalid symbol", static_cast<unsigned char>(text[at]), at));
    }
    ++symbols;
  }
  // One leftover symbol holds 6 bits, too few for a byte, so no padding could complete it.
  if (symbols % 4 == 1) return err("Invalid input length: " + std::to_string(n));
  const size_t pads = n - symbols;
  // Two leftover symbols need 2 pads and three need 1; the outer % 4 turns 4 into 0 for whole
  // groups.
  const size_t needed = (4 - symbols % 4) % 4;
  if (n % 4 != 0 || pads != needed) return err(std::string("Invalid padding"));

  // Every symbol is known good now: four at a time into a buffer of the exact size.
  const size_t rest = symbols % 4;  // 0, 2 or 3
  std::vector<uint8_t> out(symbols / 4 * 3 + (rest == 0 ? 0 : rest - 1));
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  auto six = [in](size_t i) { return static_cast<uint32_t>(kTable[in[i]]); };
  uint8_t* o = out.data();
  size_t i = 0;
  for (; i + 4 <= symbols; i += 4) {
    const uint32_t v = (six(i) << 18) | (six(i + 1) << 12) | (six(i + 2) << 6) | six(i + 3);
    o[0] = static_cast<uint8_t>(v >> 16);
    o[1] = static_cast<uint8_t>(v >> 8);
    o[2] = static_cast<uint8_t>(v);
    o += 3;
  }
  if (rest > 0) {
    uint32_t v = 0;
    for (size_t k = 0; k < rest; ++k) v = (v << 6) | six(i + k);
    const uint32_t spare = static_cast<uint32_t>(rest * 6 - (rest - 1) * 8);  // 4 or 2 bits
    // "QQ==" gives v = 1040, whose low 4 bits are zero, and decodes to byte 65; "QR==" gives 1041
    // and is refused.
    if ((v & ((1u << spare) - 1)) != 0) {
      size_t last = symbols - 1;
      return err(symbol_error("Invalid last symbol", in[last], last));
    }
    v >>= spare;
    // Testing before the decrement lets the unsigned k reach 0 without wrapping in the body.
    for (size_t k = rest - 1; k-- > 0;) *o++ = static_cast<uint8_t>(v >> (8 * k));
  }
  return out;
}

std::string base64_encode(const uint8_t* data, size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // The missing low bytes count as zero, so the spare bits pass the decoder's check.
  if (size - i == 1) {
    uint32_t v = uint32_t{data[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (size - i == 2) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace brivel
