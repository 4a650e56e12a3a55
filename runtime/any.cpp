/*
 * Gives one interface to a value that is either a view of a field's bytes, a text of its own, or
 * nothing. A set field_ sends reads and writes through the codec to bytes_; otherwise detached_
 * selects value_, and with neither, assignments are dropped. Copying or moving an Any rebinds it,
 * while the Assign overloads change the value it stands for.
 */
#include "runtime/any.h"

#include <charconv>
#include <cstring>
#include <utility>

#include "runtime/internal/field_codec.h"

namespace rt {

static_assert(Any::kNumberTextSize >= codec::kNumberTextSize);

namespace {

// Out of line, so that rebinding a reference (no text to copy) stays a few moves.
[[gnu::noinline]] void CopyText(std::string& to, const std::string& from) { to = from; }

}  // namespace

// Element 0 covers the whole field, any other number a single element of field.size bytes. The
// pointer is kept as given, so it must already point at that element, and both field and bytes
// must outlive this object.
Any::Any(const FieldInfo& field, std::byte* bytes, std::uint32_t element)
    : field_(&field),
      bytes_(bytes),
      size_(element == 0 ? field.total_size() : field.size),
      element_(element) {}

Any Any::Value(std::string_view text) {
  Any value;
  value.detached_ = true;
  value.value_.assign(text);
  return value;
}

Any::Any(const Any& other)
    : field_(other.field_),
      bytes_(other.bytes_),
      size_(other.size_),
      element_(other.element_),
      detached_(other.detached_),
      value_(other.value_) {}

// Rebinds this object and leaves the bytes it referred to unchanged; use Assign to write through.
Any& Any::operator=(const Any& other) {
  if (this != &other) {
    field_ = other.field_;
    bytes_ = other.bytes_;
    size_ = other.size_;
    element_ = other.element_;
    detached_ = other.detached_;
    // A reference holds no text: rebinding one (the reader does it per field) skips the copy.
    if (other.value_.empty()) {
      // Drops text left from an earlier detached value.
      value_.clear();
    } else {
      CopyText(value_, other.value_);
    }
  }
  return *this;
}

Any::Any(Any&& other) noexcept
    : field_(std::exchange(other.field_, nullptr)),
      bytes_(std::exchange(other.bytes_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      element_(std::exchange(other.element_, 0)),
      detached_(std::exchange(other.detached_, false)),
      value_(std::move(other.value_)) {}

Any& Any::operator=(Any&& other) noexcept {
  if (this != &other) {
    field_ = std::exchange(other.field_, nullptr);
    bytes_ = std::exchange(other.bytes_, nullptr);
    size_ = std::exchange(other.size_, 0);
    element_ = std::exchange(other.element_, 0);
    detached_ = std::exchange(other.detached_, false);
    value_ = std::move(other.value_);
  }
  return *this;
}

void Any::Assign(std::string_view text) {
  if (field_ != nullptr) {
    codec::StoreText(*field_, bytes_, size_, text);
  } else if (detached_) {
    value_.assign(text);
  }
}

void Any::Assign(const Any& other) {
  // Same type and size: the bytes are the value (no text round trip).
  if (field_ != nullptr && other.field_ != nullptr && field_->type == other.field_->type &&
      size_ == other.size_ && !IsStringType(field_->type) &&
      (field_->type != FieldType::Decimal ||
       (field_->precision == other.field_->precision && field_->scale == other.field_->scale))) {
    // Both objects may refer to the same bytes, which memmove allows.
    std::memmove(bytes_, other.bytes_, size_);
    return;
  }
  Assign(other.Text());
}

void Any::Assign(std::int64_t value) {
  if (field_ != nullptr && !codec::IsRaw(*field_, size_)) {
    codec::StoreInteger(*field_, bytes_, value);
  } else if (!IsNull()) {
    char text[kNumberTextSize];
    const auto result = std::to_chars(text, text + sizeof text, value);
    // to_chars writes no terminator, so the length comes from the end pointer: -42 gives 3
    // characters.
    Assign(std::string_view(text, static_cast<std::size_t>(result.ptr - text)));
  }
}

void Any::Assign(double value) {
  if (field_ != nullptr && !codec::IsRaw(*field_, size_)) {
    codec::StoreReal(*field_, bytes_, value);
  } else if (!IsNull()) {
    char text[kNumberTextSize];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // such as 0.1.
    const auto result = std::to_chars(text, text + sizeof text, value);
    Assign(std::string_view(text, static_cast<std::size_t>(result.ptr - text)));
  }
}

// The view may point into this object (value_, or number_ as the codec's work space), so copy the
// text if it must outlast the next change.
std::string_view Any::Text() const {
  if (field_ != nullptr) return codec::LoadText(*field_, bytes_, size_, number_);
  return value_;
}

// Tests the fit without storing anything. The cast relies on Fit and the codec numbering their
// results alike.
Any::Fit Any::FitOf(std::string_view text) const {
  if (field_ == nullptr) return Fit::kExact;
  return static_cast<Fit>(codec::FitOfText(*field_, size_, text));
}

Any::Fit Any::AssignFit(std::string_view text) {
  if (field_ == nullptr) {
    Assign(text);
    return Fit::kExact;
  }
  return static_cast<Fit>(codec::StoreTextFit(*field_, bytes_, size_, text));
}

bool Any::IsString() const { return field_ != nullptr ? IsStringType(field_->type) : detached_; }

// Forgets the field or text; the bytes referred to stay as they are.
void Any::Release() { *this = Any(); }

}  // namespace rt
