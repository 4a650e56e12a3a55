// base64.cpp - base64 encoding and decoding (see base64.h).
#include "mapper/internal/base64.h"

#include <array>
#include <cstdint>

#include "mapper/internal/zelt_xml_internal.h"
#include "runtime/table.h"

namespace zelt::base64 {
namespace {

// Encoding cuts bytes into 24-bit groups written as four digits, and decoding shifts digits back
// through a table computed at compile time from the same alphabet. Neither keeps state between
// calls. BlobValue puts the decoder in front of a blob field's text and hands the text on
// unchanged when it isn't base64.
constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each byte as a base64 digit; kSkip for white space, kBad for anything else.
constexpr std::uint8_t kSkip = 64;
// The markers lie above 63, so they can't collide with a digit's value.
constexpr std::uint8_t kPad = 65;
constexpr std::uint8_t kBad = 66;

constexpr std::array<std::uint8_t, 256> MakeValues() {
  std::array<std::uint8_t, 256> values{};
  for (auto& v : values) v = kBad;
  for (std::uint8_t i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = i;
  values[' '] = values['\t'] = values['\r'] = values['\n'] = kSkip;
  values['='] = kPad;
  return values;
}
constexpr std::array<std::uint8_t, 256> kValues = MakeValues();

}  // namespace

std::size_t Encode(const char* src, std::size_t size, char* dst) {
  const auto* in = reinterpret_cast<const unsigned char*>(src);
  char* out = dst;
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    *out++ = kAlphabet[v >> 18];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = kAlphabet[(v >> 6) & 63];
    *out++ = kAlphabet[v & 63];
  }
  // One or two bytes are left over; missing bits count as zero. The single byte "M" (0x4D) gives
  // digits 19 and 16, so "TQ==".
  if (i < size) {
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    if (i + 1 < size) v |= std::uint32_t{in[i + 1]} << 8;
    *out++ = kAlphabet[v >> 18];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=';
    *out++ = '=';
  }
  return static_cast<std::size_t>(out - dst);
}

bool Decode(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  int digits = 0;
  int padding = 0;
  bool ended = false;  // a padded group has been read: nothing may follow
  for (const char c : text) {
    // The cast keeps bytes of 128 and above from becoming negative indexes.
    const std::uint8_t v = kValues[static_cast<unsigned char>(c)];
    if (v == kSkip) continue;
    if (v == kBad || ended) return false;
    if (v == kPad) {
      // "=" only completes a group of two or three digits.
      if (digits + padding < 2) return false;
      ++padding;
      if (digits + padding == 4) {
        // Two digits hold 12 bits, of which the low 4 are filler: "TQ==" gives 1232, and 1232 >> 4
        // is 77, "M". Three digits hold 18 bits with 2 of filler. Filler bits are dropped without
        // being checked.
        if (digits == 2) out += static_cast<char>(group >> 4);
        if (digits == 3) {
          out += static_cast<char>(group >> 10);
          out += static_cast<char>((group >> 2) & 0xFF);
        }
        ended = true;
      }
      continue;
    }
    if (padding > 0) return false;  // digits after the padding
    group = (group << 6) | v;
    if (++digits == 4) {
      out += static_cast<char>(group >> 16);
      out += static_cast<char>((group >> 8) & 0xFF);
      out += static_cast<char>(group & 0xFF);
      group = 0;
      digits = 0;
    }
  }
  // Digits isn't reset by a padded group, hence the second test. Unpadded "TQ" fails; empty text
  // succeeds with empty output.
  return digits == 0 || ended;
}

}  // namespace zelt::base64

namespace zelt::internal {

// Memos and blobs have negative field numbers, memos first: with two memos, -3 is the first blob.
// A decoded result points into a per-thread buffer, so it holds only until the next decoding call
// on that thread.
std::string_view BlobValue(const ZeltXML& xml, int field, std::string_view text) {
  if (xml.BlobsAsBase64 == 0 || xml.F == nullptr || field >= 0 ||
      -field <= xml.F->MemoCount()) {
    return text;
  }
  thread_local std::string decoded;
  if (!base64::Decode(text, decoded)) return text;
  return decoded;
}

}  // namespace zelt::internal
