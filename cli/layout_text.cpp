// layout_text.cpp - the layout text format and its translation into the record layer.
#include "cli/layout_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>
#include <sstream>

#include "cli/failure.h"
#include "runtime/table.h"

namespace cli {

namespace {

// Longest name that IsIdentifier() accepts and ToIdentifier() returns, in bytes.
constexpr std::size_t kMaxIdentifier = 64;

// Writes a type in the form that Parser::Field() reads back; a new form has to be added in both
// places.
std::string TypeText(const FieldDescription& f) {
  switch (f.kind) {
    case Kind::Long: return "LONG";
    case Kind::Real: return "REAL";
    case Kind::Decimal:
      return "DECIMAL(" + std::to_string(f.precision) + "," + std::to_string(f.scale) + ")";
    case Kind::String: return "STRING(" + std::to_string(f.size) + ")";
    case Kind::Memo: return "MEMO(" + std::to_string(f.size) + ")";
    case Kind::Group: return "GROUP";
  }
  return "STRING(1)";
}

// Writes one level and calls itself for the members of a group. The indentation is for the
// reader's eye: Words() drops it on the way back in.
void FormatFields(const std::vector<FieldDescription>& fields, int depth, std::string& out) {
  const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  for (const FieldDescription& f : fields) {
    if (f.kind == Kind::Group) {
      out += indent + "group " + f.name + "\n";
      FormatFields(f.members, depth + 1, out);
      out += indent + "end\n";
      continue;
    }
    out += indent + "field " + f.name + " " + TypeText(f);
    if (f.dims > 1) out += " DIM(" + std::to_string(f.dims) + ")";
    if (f.attribute) out += " attribute";
    out += "\n";
  }
}

// Splits at any white space, so tabs and the '\r' of a CRLF line end vanish as well. The casts to
// unsigned char are needed because std::isspace is undefined for negative values.
std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    std::size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Reads "NAME(a)" or "NAME(a,b)" into its numbers; false when `word` is not of that form.
bool Arguments(std::string_view word, std::string_view name, std::vector<long long>* values) {
  // `name` must be given in upper case, while `word` may use any case. The size test comes first
  // so that the index and the last character looked at below exist.
  if (word.size() < name.size() + 2 || Upper(word.substr(0, name.size())) != name ||
      word[name.size()] != '(' || word.back() != ')') {
    return false;
  }
  std::string_view inner = word.substr(name.size() + 1, word.size() - name.size() - 2);
  values->clear();
  while (true) {
    const std::size_t comma = inner.find(',');
    const std::string_view part = inner.substr(0, comma);
    long long value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // The whole part must be a number: "DIM()", "DIM(3x)" and a value too large for long long all
    // fail here. A minus sign passes, so callers check the range as well as the number of values.
    if (ec != std::errc() || end != part.data() + part.size()) return false;
    values->push_back(value);
    if (comma == std::string_view::npos) return true;
    inner.remove_prefix(comma + 1);
  }
}

// Bytes `f` takes in the record (its members and repeats counted), saturating far above any
// limit so that no width or DIM overflows the sum.
std::uint64_t FieldBytes(const FieldDescription& f) {
  // Members add up to at most 2^40 and the parser limits DIM to 100000, which is below 2^17, so
  // the product stays under 2^57 and fits in 64 bits.
  constexpr std::uint64_t kBeyond = std::uint64_t{1} << 40;
  std::uint64_t one = 8;
  if (f.kind == Kind::String) one = f.size;
  // Two digits share a byte, with a half byte for the sign: 7 digits count as 4 bytes, 31 as 16.
  if (f.kind == Kind::Decimal) one = static_cast<std::uint64_t>(f.precision) / 2 + 1;
  if (f.kind == Kind::Group) {
    one = 0;
    for (const FieldDescription& m : f.members) one = std::min(kBeyond, one + FieldBytes(m));
  }
  // STRING(20) DIM(3) counts as 60 bytes.
  return std::min(kBeyond, one * f.dims);
}

// Parses one layout text line by line. `line_`, `fields_` and `record_bytes_` run on from line to
// line and are not reset, so a Parser serves for one text. The view in `source_` must stay valid
// meanwhile.
class Parser {
 public:
  Parser(std::string_view source) : source_(source) {}

  LayoutDescription Parse(std::string_view text) {
    LayoutDescription layout;
    // The chain of member lists being filled, the innermost last. The pointers stay valid because
    // only the innermost list grows: an outer one gets its next element after the inner has been
    // popped.
    std::vector<std::vector<FieldDescription>*> open{&layout.fields};
    std::size_t pos = 0;
    // `pos` ends one past the text, so a last line without a newline is still read, and an empty
    // text passes through once and fails at the checks after the loop.
    while (pos <= text.size()) {
      ++line_;
      std::size_t end = text.find('\n', pos);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(pos, end - pos);
      pos = end + 1;
      // Comments are cut before the line is split, so a line holding nothing else counts as blank
      // but still advances the line number.
      if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) {
        line = line.substr(0, hash);
      }
      const std::vector<std::string> words = Words(line);
      if (words.empty()) continue;
      const std::string& verb = words[0];
      if (verb == "file" || verb == "record") {
        Expect(words.size() == 2, verb + " takes one element name");
        ExpectName(words[1]);
        (verb == "file" ? layout.file_element : layout.record_element) = words[1];
      } else if (verb == "field") {
        Expect(++fields_ <= kMaxLayoutFields,
               "more than " + std::to_string(kMaxLayoutFields) + " fields");
        open.back()->push_back(Field(words));
        AddBytes(open.size(), open.back()->back());
      } else if (verb == "group") {
        Expect(words.size() == 2, "group takes one element name");
        ExpectName(words[1]);
        // `open` holds the top level as well, so its size is the depth the new group will have.
        // This bounds the recursion in FieldBytes(), CheckFields() and AddFields().
        Expect(open.size() <= static_cast<std::size_t>(kMaxLayoutDepth),
               "groups nested deeper than " + std::to_string(kMaxLayoutDepth));
        // Groups share the counter with plain fields, so the limit covers both together.
        Expect(++fields_ <= kMaxLayoutFields,
               "more than " + std::to_string(kMaxLayoutFields) + " fields");
        FieldDescription group;
        group.kind = Kind::Group;
        group.name = words[1];
        open.back()->push_back(std::move(group));
        open.push_back(&open.back()->back().members);
      } else if (verb == "end") {
        Expect(words.size() == 1 && open.size() > 1, "end without group");
        open.pop_back();
        // After the pop, the last element of the outer list is the group just closed. Its bytes
        // are added now because its members are complete only here.
        AddBytes(open.size(), open.back()->back());
      } else if (verb == "namespace") {
        Expect(words.size() == 3 && (words[1] == "xmlns" || words[1].starts_with("xmlns:")),
               "namespace takes xmlns or xmlns:PREFIX and a URI");
        layout.namespaces.emplace_back(words[1], words[2]);
      } else if (verb == "key") {
        // The names form one word, as in "key id,line"; a blank after the comma would make a third
        // word and be refused. A second key line is refused as well.
        Expect(words.size() == 2 && layout.key.empty(), "one key line with comma-separated names");
        std::stringstream names(words[1]);
        for (std::string name; std::getline(names, name, ',');) {
          Expect(!name.empty(), "empty name in key");
          ExpectKeyWidth(layout.fields, name);
          layout.key.push_back(name);
        }
      } else {
        Fail("unknown statement '" + verb + "'");
      }
    }
    // These can be judged only at the end of the text, so the failure carries the number of the
    // last line.
    Expect(open.size() == 1, "group without end");
    Expect(!layout.record_element.empty(), "no record element (record NAME)");
    Expect(!layout.fields.empty(), "no fields");
    return layout;
  }

 private:
  // Reads the words "field NAME TYPE [DIM(n)] [attribute]". Types and DIM may be in any case, but
  // `attribute` is matched as written. Whether the options suit the field's place is left to
  // CheckFields().
  FieldDescription Field(const std::vector<std::string>& words) {
    Expect(words.size() >= 3, "field takes a name and a type");
    ExpectName(words[1]);
    FieldDescription f;
    f.name = words[1];
    const std::string type = Upper(words[2]);
    std::vector<long long> args;
    if (type == "LONG") {
      f.kind = Kind::Long;
    } else if (type == "REAL") {
      f.kind = Kind::Real;
    } else if (Arguments(words[2], "DECIMAL", &args)) {
      // The scale is part of the precision: DECIMAL(7,2) has 5 digits before the point, and s = p
      // leaves none.
      Expect(args.size() == 2 && args[0] >= 1 && args[0] <= 31 && args[1] >= 0 &&
                 args[1] <= args[0],
             "DECIMAL(p,s) needs 1 <= p <= 31 and 0 <= s <= p");
      f.kind = Kind::Decimal;
      f.precision = static_cast<int>(args[0]);
      f.scale = static_cast<int>(args[1]);
    } else if (Arguments(words[2], "STRING", &args) || Arguments(words[2], "MEMO", &args)) {
      Expect(args.size() == 1 && args[0] >= 1 && args[0] <= (1LL << 30),
             "a width from 1 to 1073741824");
      f.kind = type.starts_with("STRING") ? Kind::String : Kind::Memo;
      f.size = static_cast<std::uint32_t>(args[0]);
    } else {
      Fail("unknown type '" + words[2] + "'");
    }
    for (std::size_t i = 3; i < words.size(); ++i) {
      if (Arguments(words[i], "DIM", &args)) {
        Expect(args.size() == 1 && args[0] >= 1 && args[0] <= 100000, "DIM(n) needs 1 <= n");
        f.dims = static_cast<std::uint32_t>(args[0]);
      } else if (words[i] == "attribute") {
        f.attribute = true;
      } else {
        Fail("unknown option '" + words[i] + "'");
      }
    }
    return f;
  }

  void Expect(bool ok, const std::string& what) const {
    if (!ok) Fail(what);
  }
  void ExpectName(const std::string& name) const {
    Expect(IsXmlName(name), "'" + name + "' is not an XML name");
  }

  // Counts the bytes of `field` (a field, or a group just closed) towards the record when it
  // lies at the top level (`open_levels` == 1): the record must stay addressable.
  void AddBytes(std::size_t open_levels, const FieldDescription& field) {
    // Members of a group are passed over here and counted once, with the group. Memos are declared
    // separately in BuiltLayout::Declare() and take no room in the record.
    if (open_levels != 1 || field.kind == Kind::Memo) return;
    record_bytes_ += FieldBytes(field);
    // Checked after each addition, so the failure names the line that crossed the limit.
    Expect(record_bytes_ <= kMaxRecordBytes,
           "the record is larger than " + std::to_string(kMaxRecordBytes) + " bytes");
  }

  // A key field is stored in an index, which holds short values only.
  void ExpectKeyWidth(const std::vector<FieldDescription>& fields, const std::string& name) const {
    for (const FieldDescription& f : fields) {
      // Names are compared without regard to case, as in CheckLayout(). The other kinds carry no
      // width that needs a test here.
      if (Upper(f.name) != Upper(name)) continue;
      Expect(f.kind != Kind::String || f.size <= kMaxKeyWidth,
             "key " + name + " is wider than " + std::to_string(kMaxKeyWidth) + " bytes");
    }
  }
  [[noreturn]] void Fail(const std::string& what) const {
    throw Failure(kExitBadInput, std::string(source_) + ":" + std::to_string(line_) + ": " + what);
  }

  std::string_view source_;
  int line_ = 0;
  int fields_ = 0;
  std::uint64_t record_bytes_ = 0;
};

// Checks the rules that depend on a field's place among the others, calling itself with `top`
// false for the members of groups. There is no line number to report here, so the failure names
// the field.
void CheckFields(const std::vector<FieldDescription>& fields, bool top, std::string_view source) {
  std::set<std::string> seen;
  auto fail = [&](const std::string& what) {
    throw Failure(kExitBadInput, std::string(source) + ": " + what);
  };
  for (const FieldDescription& f : fields) {
    // `seen` covers one level, so two groups may both have a `name`, but `Id` and `id` side by
    // side are refused.
    if (!seen.insert(Upper(f.name)).second) fail("field " + f.name + " named twice");
    if (f.kind == Kind::Memo && (!top || f.dims > 1 || f.attribute)) {
      fail("memo " + f.name + " must be a single top-level element");
    }
    if (f.kind == Kind::Memo && !IsIdentifier(f.name)) {
      fail("memo " + f.name + " needs a name of letters, digits and '_'");
    }
    if (f.attribute && !top) fail("attribute " + f.name + " must be a top-level field");
    if (f.kind == Kind::Group) {
      if (f.members.empty()) fail("group " + f.name + " has no fields");
      CheckFields(f.members, false, source);
    }
  }
}

}  // namespace

// Writes text for ParseLayout(). The key comes after the fields because ExpectKeyWidth() looks a
// key name up among the fields read so far.
std::string FormatLayout(const LayoutDescription& layout) {
  std::string out = "# stratus-xml layout\n";
  if (!layout.file_element.empty()) out += "file " + layout.file_element + "\n";
  out += "record " + layout.record_element + "\n";
  FormatFields(layout.fields, 0, out);
  if (!layout.key.empty()) {
    out += "key ";
    for (std::size_t i = 0; i < layout.key.size(); ++i) {
      out += (i > 0 ? "," : "") + layout.key[i];
    }
    out += "\n";
  }
  for (const auto& [name, uri] : layout.namespaces) out += "namespace " + name + " " + uri + "\n";
  return out;
}

// Parse() checks single lines and sizes, CheckLayout() how the fields fit together; a layout is
// returned only when both pass.
LayoutDescription ParseLayout(std::string_view text, std::string_view source) {
  LayoutDescription layout = Parser(source).Parse(text);
  CheckLayout(layout, source);
  return layout;
}

void CheckLayout(const LayoutDescription& layout, std::string_view source) {
  CheckFields(layout.fields, true, source);
  for (const std::string& name : layout.key) {
    // The search covers top-level fields alone, so a key naming a member of a group is refused
    // like an unknown name.
    auto it = std::find_if(layout.fields.begin(), layout.fields.end(),
                           [&](const FieldDescription& f) { return Upper(f.name) == Upper(name); });
    if (it == layout.fields.end() || it->kind == Kind::Group || it->kind == Kind::Memo ||
        it->dims > 1) {
      throw Failure(kExitBadInput, std::string(source) + ": key " + name +
                                       " names no single top-level field");
    }
  }
}

bool IsXmlName(std::string_view name) {
  const auto letter = [](unsigned char c) {
    // Bytes from 0x80 up belong to multi-byte UTF-8 characters and are accepted as letters without
    // decoding them.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
  };
  const auto part = [&](std::string_view text) {
    if (text.empty() || !letter(static_cast<unsigned char>(text[0]))) return false;
    for (const char c : text) {
      const auto u = static_cast<unsigned char>(c);
      if (!letter(u) && !(u >= '0' && u <= '9') && u != '.' && u != '-') return false;
    }
    return true;
  };
  const std::size_t colon = name.find(':');
  if (colon == std::string_view::npos) return part(name);
  // One colon may separate a prefix from the name, and both sides must be names: "a:b" passes,
  // while ":b" and "a:b:c" fail, since part() takes no colon.
  return part(name.substr(0, colon)) && part(name.substr(colon + 1));
}

bool IsIdentifier(std::string_view name) {
  if (name.empty() || name.size() > kMaxIdentifier) return false;
  if (!std::isalpha(static_cast<unsigned char>(name[0])) && name[0] != '_') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

// Maps any name to one that IsIdentifier() accepts, byte by byte: "order-id" becomes "order_id",
// and a two-byte UTF-8 letter becomes "__". Different names can give the same result, which is why
// Labeller numbers them.
std::string ToIdentifier(std::string_view name) {
  std::string out;
  for (char c : name) {
    out += (std::isalnum(static_cast<unsigned char>(c)) || c == '_') && (c & 0x80) == 0 ? c : '_';
  }
  // An identifier may not start with a digit, so "2nd" becomes "T_2nd". The cut to the maximum
  // length follows, so the prefix cannot push the name past it.
  if (out.empty() || std::isdigit(static_cast<unsigned char>(out[0]))) out = "T_" + out;
  if (out.size() > kMaxIdentifier) out.resize(kMaxIdentifier);
  return out;
}

namespace {

// Gives every field and memo a distinct identifier label (columns are named after them).
class Labeller {
 public:
  std::string Next(std::string_view name) {
    std::string base = Upper(ToIdentifier(name));
    // Leaves 8 of the 64 characters for the suffix: '_' and up to 7 digits.
    if (base.size() > 56) base.resize(56);
    std::string label = base;
    // Tries suffixes until one is free: "Price" and a later "price" give PRICE and PRICE_2, and if
    // PRICE_2 is already taken the next is PRICE_3. The labels therefore depend on the order in
    // which names are asked for.
    for (int n = 2; !used_.insert(label).second; ++n) label = base + "_" + std::to_string(n);
    return label;
  }

 private:
  std::set<std::string> used_;
};

// Hands the fields to the builder in layout order, calling itself for groups. `number` is shared
// by all levels and counts groups too: id, a group addr with city and zip, and total get 1 to 5,
// with total as 5. Memos are set aside and take no number.
void AddFields(const std::vector<FieldDescription>& fields, bool top, rt::LayoutBuilder& builder,
               Labeller& labels, int& number, std::vector<FieldDescription const*>& memos,
               std::vector<int>& attributes, std::vector<int>& arrays,
               std::vector<std::pair<std::string, int>>& top_numbers) {
  for (const FieldDescription& f : fields) {
    if (f.kind == Kind::Memo) {
      memos.push_back(&f);
      continue;
    }
    const std::string label = labels.Next(f.name);
    switch (f.kind) {
      case Kind::Long: builder.Long(label); break;
      case Kind::Real: builder.Real(label); break;
      case Kind::Decimal: builder.Decimal(label, f.precision, f.scale); break;
      case Kind::String: builder.String(label, f.size); break;
      case Kind::Group: builder.Group(label); break;
      case Kind::Memo: break;
    }
    builder.Name(f.name);
    if (f.dims > 1) builder.Dim(f.dims);
    ++number;
    // Only top-level fields can be keys, so the constructor needs numbers by name for these alone.
    if (top) top_numbers.emplace_back(Upper(f.name), number);
    if (f.attribute) attributes.push_back(number);
    if (f.dims > 1) arrays.push_back(number);
    if (f.kind == Kind::Group) {
      AddFields(f.members, false, builder, labels, number, memos, attributes, arrays,
                top_numbers);
      // Closes the group opened by builder.Group(); the fields added in between are its members.
      builder.End();
    }
  }
}

}  // namespace

// Expects a layout that CheckLayout() accepts. The record is built first and memos are labelled
// afterwards with the same Labeller, so a memo gives way when names clash: a field `a-b` gets A_B
// and a memo `a_b` gets A_B_2.
BuiltLayout::BuiltLayout(const LayoutDescription& layout) {
  rt::LayoutBuilder builder;
  Labeller labels;
  int number = 0;
  std::vector<FieldDescription const*> memos;
  std::vector<std::pair<std::string, int>> top_numbers;
  AddFields(layout.fields, true, builder, labels, number, memos, attribute_fields_, array_fields_,
            top_numbers);
  record_ = builder.Build();
  if (record_ == nullptr) throw Failure(kExitBadInput, "layout: " + builder.error());
  // The three lists run in parallel: index m means the same memo in each.
  for (const FieldDescription* memo : memos) {
    memo_labels_.push_back(labels.Next(memo->name));
    memo_sizes_.push_back(memo->size);
    memo_names_.push_back(memo->name);
  }
  for (const std::string& name : layout.key) {
    // The outer loop runs over the key, so the parts keep the order of the key line and not that
    // of the fields. A name without a match adds nothing here; CheckLayout() is what refuses it.
    for (const auto& [field_name, field_number] : top_numbers) {
      if (field_name == Upper(name)) key_fields_.push_back(field_number);
    }
  }
}

// Declares the memos in layout order and then the key, if there is one. It stops at the first call
// that returns nonzero, and memos added before that stay declared in `file`.
bool BuiltLayout::Declare(rt::File& file) const {
  for (std::size_t m = 0; m < memo_labels_.size(); ++m) {
    if (file.AddMemo(memo_labels_[m], memo_sizes_[m]) != 0) return false;
  }
  if (!key_fields_.empty() &&
      file.AddKey("PRIMARY_KEY", key_fields_, rt::kKeyPrimary | rt::kKeyUnique) != 0) {
    return false;
  }
  return true;
}

}  // namespace cli
