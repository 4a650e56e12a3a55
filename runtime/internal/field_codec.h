// Conversions between a field's bytes and text, and comparison of field values. Internal to
// the run-time layer (ANY, queues, tables); the rules are documented in any.h.
#ifndef STRATUS_RUNTIME_FIELD_CODEC_H_
#define STRATUS_RUNTIME_FIELD_CODEC_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "runtime/layout.h"

namespace rt::codec {

// Size of the buffer LoadText needs for the text of a number.
inline constexpr std::size_t kNumberTextSize = 40;

// Whether `size` bytes of `field` starting at an element are handled as raw bytes: a group,
// or a whole array (more than one element's bytes).
inline bool IsRaw(const FieldInfo& field, std::uint32_t size) {
  return field.type == FieldType::Group || size != field.size;
}

// Writes `text` into one element of `field` (or its whole bytes when raw) at `bytes`.
// `text` may overlap the field's bytes.
void StoreText(const FieldInfo& field, std::byte* bytes, std::uint32_t size, std::string_view text);

// The value at `bytes` as text; numbers are formatted into `number_buffer`
// (kNumberTextSize bytes).
std::string_view LoadText(const FieldInfo& field, const std::byte* bytes, std::uint32_t size,
                          char* number_buffer);

// How `text` fits one element of `field` (see Any::FitOf): 0 exact, 1 no number, 2 out of
// range.
int FitOfText(const FieldInfo& field, std::uint32_t size, std::string_view text);

// StoreText and FitOfText in one: stores `text` and returns how it fitted (the fit of the
// text as it was before the store), reading a plain number once for both.
int StoreTextFit(const FieldInfo& field, std::byte* bytes, std::uint32_t size,
                 std::string_view text);

// Writes a number into one element of a numeric `field` (saturating, as StoreText does).
void StoreInteger(const FieldInfo& field, std::byte* bytes, std::int64_t value);
void StoreReal(const FieldInfo& field, std::byte* bytes, double value);

// Compares one element of `field` in two records: <0, 0, >0. Strings compare as unsigned
// bytes (CSTRING up to its zero byte, PSTRING its counted bytes), numbers by value, raw
// fields byte for byte. NaN sorts after every other REAL.
int Compare(const FieldInfo& field, const std::byte* a, const std::byte* b, std::uint32_t size);

// Bytes of the sort key of `size` bytes of `field` (see WriteSortKey).
std::size_t SortKeySize(const FieldInfo& field, std::uint32_t size);

// Writes the field's sort key into out[0, SortKeySize): bytes whose unsigned order (memcmp)
// is the order of Compare, inverted for `descending`. Exact (equal keys mean equal values)
// for every type but PSTRING, whose text may hold zero bytes.
void WriteSortKey(const FieldInfo& field, const std::byte* bytes, std::uint32_t size,
                  bool descending, unsigned char* out);

// The length of the `size` bytes at `text` without their trailing blanks, as a STRING's
// value is stored. The padding, often most of a field, is looked at eight bytes at a time.
inline std::size_t WithoutTrailingBlanks(const char* text, std::size_t size) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kEightBlanks = 0x2020202020202020ull;
    for (; size >= 8; size -= 8) {
      std::uint64_t word;
      std::memcpy(&word, text + size - 8, sizeof word);
      // The last byte is the word's highest: its leading zero bytes are the trailing blanks.
      if (const std::uint64_t differs = word ^ kEightBlanks; differs != 0)
        return size - static_cast<std::size_t>(std::countl_zero(differs)) / 8;
    }
  }
  while (size > 0 && text[size - 1] == ' ') --size;
  return size;
}

}  // namespace rt::codec

#endif  // STRATUS_RUNTIME_FIELD_CODEC_H_
