// reader_test_util.h - small helpers for the reader's tests: layouts built in one line,
// loads from text held in memory of exactly its size, fields read back as trimmed text,
// and a recorder for log lines and STOP messages.
#ifndef STRATUS_TESTS_MAPPER_READER_TEST_UTIL_H_
#define STRATUS_TESTS_MAPPER_READER_TEST_UTIL_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mapper/zelt_xml.h"
#include "runtime/group.h"
#include "runtime/layout.h"
#include "runtime/record_services.h"
#include "tests/fixtures/recorder.h"

namespace reader_test {

// A field of the value layouts: a label and, when not empty, an external name.
struct FieldDecl {
  const char* label;
  const char* name = "";
};

// STRING(40) fields with the given labels (prefix T) and external names.
inline std::shared_ptr<const rt::Layout> Strings(std::initializer_list<FieldDecl> fields) {
  rt::LayoutBuilder builder;
  builder.Prefix("T");
  for (const FieldDecl& field : fields) {
    builder.String(field.label, 40);
    if (*field.name != '\0') builder.Name(field.name);
  }
  return builder.Build();
}

// Field n of the record as text without trailing blanks.
inline std::string Text(const rt::Group& group, int n, int element = 0) {
  return std::string(zelt::TrimRight(rt::WHAT(group, n, element).Text()));
}

// The document in memory of exactly its size, so that AddressSanitizer sees any read past
// its end.
class ExactText {
 public:
  explicit ExactText(std::string_view text)
      : data_(new char[text.empty() ? 1 : text.size()]), size_(text.size()) {
    std::copy(text.begin(), text.end(), data_.get());
  }
  std::string_view view() const { return {data_.get(), size_}; }
  zelt::LONG size() const { return static_cast<zelt::LONG>(size_); }

 private:
  std::unique_ptr<char[]> data_;
  size_t size_;
};

// Loads `doc` from memory into the group with the record element `record` and the file
// element `file`.
inline zelt::LONG LoadGroup(zelt::ZeltXML& xml, const rt::Group& group, std::string_view doc,
                            std::string_view file = "", std::string_view record = "r") {
  ExactText text(doc);
  return xml.Load(group, text.view(), text.size(), file, record);
}

// Records log lines and STOP messages while it lives; STOPs go on.
using Recorder = fixtures::Recorder;

}  // namespace reader_test

#endif  // STRATUS_TESTS_MAPPER_READER_TEST_UTIL_H_
