// reader_match.cpp - tag-to-field matching, attribute parsing and old field names.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "mapper/internal/reader_driver.h"
#include "mapper/zelt_xml.h"
#include "mapper/internal/zelt_xml_internal.h"
#include "runtime/layout.h"
#include "runtime/record_services.h"

namespace zelt {

namespace {

constexpr LONG kNoMatch = -1;

// Whether `tag` names field `name` (any case; `name` is in lower case when `lower`) as a
// whole (0) or its element k as "name__k" (k from 1 to `dimension`, decimal without leading
// zeros); kNoMatch otherwise.
LONG MatchName(std::string_view tag, std::string_view name, LONG dimension, bool lower) {
  if (tag.size() == name.size()) {
    // Names usually match byte for byte; the case-blind comparison takes the rest.
    if (internal::SameBytes(tag.data(), name.data(), tag.size())) return 0;
    return (lower ? internal::EqualsLower(tag, name) : internal::EqualsNoCase(tag, name))
               ? 0
               : kNoMatch;
  }
  // Past here the tag can only name an element "name__k" of an array field.
  if (dimension <= 0 || tag.size() < name.size() + 3) return kNoMatch;
  if (!internal::EqualsNoCase(tag.substr(0, name.size()), name) ||
      tag.substr(name.size(), 2) != "__") {
    return kNoMatch;
  }
  const std::string_view digits = tag.substr(name.size() + 2);
  if (digits.empty() || digits[0] == '0' || digits.size() > 9) return kNoMatch;
  LONG k = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), k);
  if (error != std::errc() || end != digits.data() + digits.size()) return kNoMatch;
  return k >= 1 && k <= dimension ? k : kNoMatch;
}

// The hash of `name` in lower case.
std::uint64_t NameHash(std::string_view name) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : name) {
    hash = (hash ^ static_cast<unsigned char>(internal::ToLower(c))) * 0x100000001b3ULL;
  }
  return hash ^ (hash >> 29);
}

bool HasUpperCase(std::string_view name) {
  for (const char c : name) {
    if (c >= 'A' && c <= 'Z') return true;
  }
  return false;
}

// The first field of the load name `name` (any case) in the name table `slots` of the
// load names `names`; 0 when none.
template <class Names>
LONG FirstNamed(const std::vector<std::uint32_t>& slots, const Names& names,
                std::string_view name) {
  const size_t mask = slots.size() - 1;
  for (size_t i = NameHash(name) & mask;; i = (i + 1) & mask) {
    const std::uint32_t y = slots[i];
    if (y == 0) return 0;
    if (internal::EqualsLower(name, names[y])) return static_cast<LONG>(y);
  }
}

// The array element k that a tag "name__k" names, with the name's length; 0 when the tag
// has no such form ("__", then 1 to 9 digits without a leading zero).
LONG ElementNamed(std::string_view tag, size_t* name_size) {
  size_t digits = 0;
  while (digits < tag.size() && tag[tag.size() - 1 - digits] >= '0' &&
         tag[tag.size() - 1 - digits] <= '9') {
    ++digits;
  }
  if (digits == 0 || digits > 9 || tag.size() < digits + 2) return 0;
  const size_t at = tag.size() - digits;
  if (tag[at] == '0' || tag[at - 1] != '_' || tag[at - 2] != '_') return 0;
  LONG k = 0;
  std::from_chars(tag.data() + at, tag.data() + tag.size(), k);
  *name_size = at - 2;
  return k;
}

}  // namespace

void LoadDriver::BuildNameTable(ZeltXML& x) {
  x.load_names_count_ = 0;
  const LONG last = std::min(x._InternalLoadFields, kMaxFields);
  if (last <= 0) return;
  // A load name with upper case letters (which only a replaced name editing makes) is
  // matched byte for byte as well as in lower case: the table, keyed by lower case, would
  // miss it, so such fields are all compared.
  for (LONG y = 1; y <= last; ++y) {
    if (HasUpperCase(x._pFieldName[y])) return;
  }
  size_t slots = 16;
  while (slots < static_cast<size_t>(last) * 2) slots *= 2;
  x.load_name_slots_.assign(slots, 0);
  x.load_name_next_.assign(static_cast<size_t>(last) + 1, 0);
  const size_t mask = slots - 1;
  // From the last field down, so that each name's chain runs in field order.
  for (LONG y = last; y >= 1; --y) {
    const std::string& name = x._pFieldName[y];
    for (size_t i = NameHash(name) & mask;; i = (i + 1) & mask) {
      std::uint32_t& slot = x.load_name_slots_[i];
      if (slot == 0 || x._pFieldName[slot] == name) {
        x.load_name_next_[static_cast<size_t>(y)] = slot;
        slot = static_cast<std::uint32_t>(y);
        break;
      }
    }
  }
  x.load_names_count_ = last;
}

void LoadDriver::DropNameTable(ZeltXML& x) { x.load_names_count_ = 0; }

LONG ZeltXML::SetFieldPointer(std::string_view pTag) {
  std::string_view tag = internal::TrimLeft(pTag);
  // The rarer paths below are out-of-line helpers, so the usual one (the next field, by its
  // bytes) carries none of their cost.
  if (RemovePrefix) tag = LoadDriver::TagWithoutPrefix(*this, tag);
  tag = internal::TrimBlanks(tag);
  const rt::Group& record = internal::BoundRecord(*this);
  const LONG last = std::min(_InternalLoadFields, kMaxFields);
  LONG started_from = 0;
  LONG chosen = 0;
  LONG element = 0;

  if (MatchByNumber > 0) {
    // Past the last field nothing is chosen, so nothing is assigned.
    const LONG next = CurrentFieldNumber == 0 ? MatchByNumber : CurrentFieldNumber + 1;
    if (next >= 1 && next <= last) chosen = next;
  } else {
    const std::string_view parents = internal::TrimBlanks(Parents);
    started_from = _LastPointer + 1;
    bool found = false;
    // Fields mostly come in order, each named byte for byte: the field after the last one
    // matched is tried first without the general comparison (the search below repeats it
    // when it fails).
    if (started_from >= 1 && started_from <= last) {
      const std::string& name = _pFieldName[started_from];
      const std::string_view parent = internal::TrimBlanks(_pFieldParent[started_from]);
      if (name.size() == tag.size() && internal::SameBytes(name.data(), tag.data(), tag.size()) &&
          parent.size() == parents.size() &&
          internal::SameBytes(parent.data(), parents.data(), parents.size())) {
        chosen = started_from;
        found = true;
      }
    }
    if (found) {
      _LastPointer = chosen;
    } else {
      LoadDriver::SearchFields(*this, tag, parents, started_from, last, &chosen, &element);
    }
  }

  // An array named as itself takes its next element; one past the last matches nothing.
  if (chosen != 0 && element == 0 && repeat_array_elements_ && _Dimension[chosen] > 0) {
    element = NextRepeatedElement(chosen);
    if (element == 0) chosen = 0;
  }
  if (chosen != 0) {
    if (element == 0 && _Dimension[chosen] == 0 && static_cast<size_t>(chosen) < load_refs_.size() &&
        load_refs_record_ == record.record() && load_refs_layout_ == record.layout() &&
        load_refs_first_ == record.first() && !load_refs_[chosen].IsNull()) {
      CurrentField = load_refs_[chosen];
    } else {
      chosen = LoadDriver::TakeField(*this, record, chosen, element);
    }
  }
  if (chosen == 0) {
    if (LoggingOn) LoadDriver::LogNoMatch(*this, tag);
    return 1;
  }
  CurrentFieldNumber = chosen;
  if (LoggingOn) LoadDriver::LogMatch(*this, tag, started_from);
  return 0;
}

// ---- Slow paths of SetFieldPointer -----------------------------------------------------------

std::string_view LoadDriver::TagWithoutPrefix(ZeltXML& x, std::string_view tag) {
  x.name_buffer_.assign(tag);
  x.RemovePrefixInString(x.name_buffer_);
  return x.name_buffer_;
}

void LoadDriver::SearchFields(ZeltXML& x, std::string_view tag, std::string_view parents,
                              LONG started_from, LONG last, LONG* chosen, LONG* element) {
  bool found = false;
  auto check = [&](LONG y, std::string_view name, bool lower) {
    const LONG k = MatchName(tag, name, x._Dimension[y], lower);
    if (k == kNoMatch || internal::TrimBlanks(x._pFieldParent[y]) != parents) return false;
    *chosen = y;
    *element = k;
    return true;
  };
  if (x.load_names_count_ == last && started_from >= 1) {
    found = SearchNameTable(x, tag, parents, started_from, last, chosen, element);
  } else {
    for (LONG y = started_from; y <= last && !found; ++y) {
      found = check(y, x._pFieldName[y], true);
    }
    for (LONG y = 1; y <= std::min(x._LastPointer, last) && !found; ++y) {
      found = check(y, x._pFieldName[y], true);
    }
  }
  if (found) {
    x._LastPointer = *chosen;
  } else {
    for (LONG z = 1; z <= std::min(x.OldLoadFields, kMaxFields) && !found; ++z) {
      LONG n = 0;
      const std::string& number = x.OldFieldName[z][1];
      std::from_chars(number.data(), number.data() + number.size(), n);
      if (n >= 1 && n <= last) found = check(n, TrimRight(x.OldFieldName[z][0]), false);
    }
  }
}

// The search of every field in the order y = started_from .. last, 1 .. started_from - 1,
// by the name table: of the fields named `tag` and the array fields that "name__k" names,
// inside the open groups, the one the search meets first.
bool LoadDriver::SearchNameTable(const ZeltXML& x, std::string_view tag, std::string_view parents,
                                 LONG started_from, LONG last, LONG* chosen, LONG* element) {
  auto order = [&](LONG y) { return y >= started_from ? y - started_from : y + last; };
  auto in_parents = [&](LONG y) { return internal::TrimBlanks(x._pFieldParent[y]) == parents; };
  LONG best = 0;
  LONG best_element = 0;
  auto consider = [&](LONG y, LONG k) {
    if (best == 0 || order(y) < order(best)) {
      best = y;
      best_element = k;
    }
  };
  auto next_named = [&](LONG y) {
    return static_cast<LONG>(x.load_name_next_[static_cast<size_t>(y)]);
  };
  for (LONG y = FirstNamed(x.load_name_slots_, x._pFieldName, tag); y != 0; y = next_named(y)) {
    if (in_parents(y)) {
      consider(y, 0);
      if (y >= started_from) break;  // the fields after it come later in the search
    }
  }
  size_t name_size = 0;
  if (const LONG k = ElementNamed(tag, &name_size); k != 0) {
    const std::string_view name = tag.substr(0, name_size);
    for (LONG y = FirstNamed(x.load_name_slots_, x._pFieldName, name); y != 0; y = next_named(y)) {
      if (x._Dimension[y] > 0 && k <= x._Dimension[y] && in_parents(y)) {
        consider(y, k);
        if (y >= started_from) break;
      }
    }
  }
  if (best == 0) return false;
  *chosen = best;
  *element = best_element;
  return true;
}

LONG LoadDriver::TakeField(ZeltXML& x, const rt::Group& record, LONG chosen, LONG element) {
  rt::ANY field = rt::WHAT(record, chosen, element);
  // A numeric array named without "__k" takes the number in its first element: its
  // storage as a whole is no text.
  if (element == 0 && field.Field() != nullptr && field.Field()->dims > 1 &&
      !rt::IsStringType(field.Field()->type)) {
    field = rt::WHAT(record, chosen, 1);
  }
  if (field.IsNull()) return 0;
  x.CurrentField = std::move(field);
  return chosen;
}

void LoadDriver::LogNoMatch(ZeltXML& x, std::string_view tag) {
  std::string message = "Did not find match for ";
  message.append(TrimRight(x.Parents)).append(".").append(tag);
  x.Log("SetFieldPointer", message);
}

void LoadDriver::LogMatch(ZeltXML& x, std::string_view tag, LONG started_from) {
  std::string message = "Found match for ";
  message.append(TrimRight(x.Parents)).append(".").append(tag);
  message.append(" ").append(std::to_string(x.CurrentFieldNumber));
  message.append(" StartedFrom=").append(std::to_string(started_from));
  x.Log("SetFieldPointer", message);
}

void ZeltXML::ParseAttr(LONG DataStartPos, LONG DataEndPos) {
  if (BinData == nullptr || DataStartPos < 1 || DataEndPos < DataStartPos ||
      DataEndPos > BinDataLen) {
    return;
  }
  ParseAttr(std::string_view(BinData + DataStartPos - 1,
                             static_cast<size_t>(DataEndPos - DataStartPos + 1)));
}

void ZeltXML::ParseAttr(std::string_view pAttr) {
  size_t p = 0;
  for (;;) {
    const size_t equals = pAttr.find('=', p);
    if (equals == std::string_view::npos) return;
    // A value is in double or single quotes, and ends at the same quote.
    const size_t open = pAttr.find_first_of("\"'", equals);
    if (open == std::string_view::npos) return;
    const size_t close = pAttr.find(pAttr[open], open + 1);
    if (close == std::string_view::npos) return;
    std::string_view name = pAttr.substr(p, equals - p);
    // Blanks, tabs and line breaks around a name are white space.
    const size_t first = name.find_first_not_of(" \t\r\n");
    const size_t last = name.find_last_not_of(" \t\r\n");
    name = first == std::string_view::npos ? std::string_view()
                                           : name.substr(first, last - first + 1);
    if (SetFieldPointer(name) == 0) {
      AssignField(Decode(pAttr.substr(open + 1, close - open - 1)));
    } else {
      NoteUnmatchedAttribute(name);
    }
    p = close + 1;
  }
}

void ZeltXML::LoadAllOldFields() {
  for (auto& pair : OldFieldName) {
    pair[0].clear();
    pair[1].clear();
  }
  OldLoadFields = 0;
}

LONG ZeltXML::AddOldField(std::string_view p_OldFieldName, LONG p_PosInFile) {
  if (OldLoadFields >= kMaxFields) return 1;
  ++OldLoadFields;
  OldFieldName[OldLoadFields][0].assign(internal::Cut(p_OldFieldName, kNameSize));
  OldFieldName[OldLoadFields][1] = std::to_string(p_PosInFile);
  return 0;
}

}  // namespace zelt
