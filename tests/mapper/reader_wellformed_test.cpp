// Well-formed documents in the styles other tools write are read whole. A generator writes
// random documents in many styles (compact and indented, attributes per line, both quote
// kinds, entities and character references, split CDATA, comments, processing
// instructions, a DOCTYPE, namespaces, long tags, UTF-8 with and without a declaration,
// ISO-8859-1) and the records the reader stores are compared with what libxml2 reads from
// the same document.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "mapper/zelt_xml.h"
#include "reader_test_util.h"
#include "runtime/queue.h"
#include "runtime/record_services.h"

namespace {

using reader_test::ExactText;

// Field numbers of the layout below.
enum Field { kId = 1, kName = 2, kNote = 3, kAddress = 4, kCity = 5, kZip = 6, kCode = 7 };
// Values run to 59 characters and a field holds 120 bytes, so long ones with wide characters
// overflow it. Both the cut and the uncut case therefore occur, and Trimmed cuts the expected text
// in the same way.
constexpr size_t kTextSize = 120;

// The group takes a number of its own: Address is 4 and its members City and Zip are 5 and 6, so
// Code after End() is 7. The enum above has to follow any change of order here.
std::shared_ptr<const rt::Layout> ItemLayout() {
  return rt::LayoutBuilder()
      .Prefix("P")
      .Long("Id").Name("id")
      .String("Name", kTextSize).Name("name")
      .String("Note", kTextSize).Name("note")
      .Group("Address").Name("address")
      .String("City", kTextSize).Name("city")
      .String("Zip", 20).Name("zip")
      .End()
      .String("Code", kTextSize).Name("code")
      .Build();
}

// One record as a tree reader sees it: each field's text in UTF-8 (empty when absent).
struct Expected {
  std::string id, name, note, city, zip, code;
};

// Each longer form puts the high bits in the lead byte and six bits in each byte after it. For
// example 0x20AC gives 0xE0|2, 0x80|2, 0x80|0x2C, which is E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// UTF-8 text as an ISO-8859-1 field holds it: characters beyond it as "&#n;".
std::string ToLatin1Field(const std::string& utf8) {
  std::string out;
  // The lead byte gives the length and the top bits, and the following bytes add six bits each. C3
  // A9 becomes 3<<6 | 0x29 = 0xE9, one byte; E2 82 AC becomes 8364 and is written "&#8364;". The
  // input must be complete UTF-8, since the bytes after a lead byte are read without a bounds
  // check; libxml2 hands out its strings in UTF-8.
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    char32_t c = b;
    size_t length = 1;
    if (b >= 0xF0) {
      c = b & 0x07;
      length = 4;
    } else if (b >= 0xE0) {
      c = b & 0x0F;
      length = 3;
    } else if (b >= 0xC0) {
      c = b & 0x1F;
      length = 2;
    }
    for (size_t k = 1; k < length; ++k) c = (c << 6) | (utf8[i + k] & 0x3F);
    i += length;
    if (c <= 0xFF) {
      out += static_cast<char>(c);
    } else {
      out += "&#" + std::to_string(static_cast<std::uint32_t>(c)) + ";";
    }
  }
  return out;
}

// Writes random documents; each knows the records it holds.
class Generator {
 public:
  // The seed fixes the whole document within one build. Some draws are made in function arguments,
  // whose order of evaluation C++ leaves open, so another compiler may make a different document
  // from the same seed.
  explicit Generator(std::uint32_t seed) : random_(seed) {}

  struct Document {
    std::string text;
    bool prefixed = false;  // names carry the prefix "p:" (read with RemovePrefix)
  };

  Document Make() {
    Document doc;
    // These three choices come first because Name, Break, Char and Raw read them while the
    // document is written.
    latin1_ = Chance(5);
    prefixed_ = Chance(4);
    indent_ = Chance(2);
    doc.prefixed = prefixed_;
    std::string& out = doc.text;
    // Case 0 writes no declaration, which XML allows for UTF-8. The encoding name appears in both
    // letter cases and the declaration in both quote kinds.
    switch (Pick(5)) {
      case 0:
        break;
      case 1:
        out += "<?xml version=\"1.0\"?>";
        break;
      case 2:
        out += "<?xml version='1.0' encoding='UTF-8'?>";
        break;
      case 3:
        out += "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>";
        break;
      default:
        out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
        break;
    }
    // Replaces whatever was picked above: Raw will write single bytes from 0x80 up, and without
    // this declaration a parser would take them for broken UTF-8.
    if (latin1_) out = Chance(2) ? "<?xml version='1.0' encoding='ISO-8859-1'?>"
                                 : "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>";
    // A declaration must be the very first thing in a document, so line breaks may only follow it.
    // Where none was written, the document may start with a line end.
    Break(out, 0);
    if (Chance(4)) {
      // The DOCTYPE has to stand before the root element. Its internal subset contains ">"
      // characters inside the brackets, so a reader cannot end it at the first one.
      out += "<!DOCTYPE queue [\n  <!ELEMENT queue ANY>\n  <!ATTLIST item code CDATA #IMPLIED>\n]>";
      Break(out, 0);
    }
    Misc(out, 0);
    out += "<" + Name("queue");
    // Without this binding libxml2 would not split the prefix off the names, and LocalName would
    // not return the bare "item".
    if (prefixed_) out += " xmlns:p=\"urn:example:p\"";
    out += Chance(3) ? " >" : ">";
    // From 0 to 4 records; a root without any record is a valid document and must load as an empty
    // queue.
    const int records = Pick(5);
    for (int r = 0; r < records; ++r) {
      Break(out, 1);
      Misc(out, 1);
      Record(out);
    }
    Break(out, 0);
    out += "</" + Name("queue") + (Chance(4) ? "\n>" : ">");
    Misc(out, 0);
    if (Chance(2)) out += "\n";
    return doc;
  }

 private:
  // Gives 0 to n-1, so n must be above zero. Chance(4) is true for about one draw in four.
  int Pick(int n) { return static_cast<int>(random_() % static_cast<std::uint32_t>(n)); }
  bool Chance(int one_in) { return Pick(one_in) == 0; }

  std::string Name(const std::string& name) { return prefixed_ ? "p:" + name : name; }

  // Compact documents get nothing here. In indented ones the line end may be CR LF or LF, followed
  // by two blanks or two tabs per level.
  void Break(std::string& out, int level) {
    if (!indent_) return;
    out += Chance(3) ? "\r\n" : "\n";
    out.append(static_cast<size_t>(level) * 2, Chance(5) ? '\t' : ' ');
  }

  // Comments and processing instructions between elements.
  void Misc(std::string& out, int level) {
    // The comment holds a tag and a lone hyphen; a reader that looks for "<item>" or for "-" alone
    // would go wrong here. Two hyphens in a row are not allowed inside a comment.
    if (Chance(4)) {
      out += "<!-- a comment <item> with markup - inside -->";
      Break(out, level);
    }
    // The instruction ends at "?>", not at the ">" of the "<x>" in its data.
    if (Chance(5)) {
      out += "<?app-instruction data=\"<x>\"?>";
      Break(out, level);
    }
  }

  // A character of a value: ASCII mostly, markup characters, and text beyond ASCII.
  char32_t Char(bool attribute) {
    // The list covers UTF-8 lengths of two, three and four bytes, and 0xFF as the last character
    // ISO-8859-1 can hold.
    static const char32_t kWide[] = {0xE9, 0xFC, 0xA0, 0x20AC, 0x65E5, 0x1F600, 0xFF};
    const int kind = Pick(10);
    // Of ten kinds, 0 to 4 are letters, 5 a blank, 6 markup, 7 a line end, and the rest text
    // beyond ASCII.
    if (kind < 5) return static_cast<char32_t>('a' + Pick(26));
    if (kind == 5) return ' ';
    if (kind == 6) {
      static const char kMarkup[] = "<>&\"']";
      return static_cast<char32_t>(kMarkup[Pick(6)]);
    }
    // XML turns a literal line end in an attribute value into a blank, so only element text gets
    // one. For an attribute this draw falls through to the wide characters.
    if (kind == 7 && !attribute) return '\n';
    char32_t wide = kWide[Pick(7)];
    // Such a character has no single byte in ISO-8859-1, so a Latin-1 document gets 0xE9 in its
    // place.
    if (latin1_ && wide > 0xFF) wide = 0xE9;
    return wide;
  }

  // The character as the document carries it (in its encoding).
  void Raw(std::string& out, char32_t c) {
    // In ISO-8859-1 the byte equals the code point, so 0xE9 is written as the one byte E9; in
    // UTF-8 it becomes C3 A9.
    if (latin1_ && c >= 0x80) {
      out += static_cast<char>(c);
    } else {
      AppendUtf8(out, c);
    }
  }

  // Escaped text of a value; `expected` gets the value in UTF-8.
  std::string Escaped(const std::u32string& value, char quote, std::string& expected) {
    std::string out;
    for (const char32_t c : value) {
      AppendUtf8(expected, c);
      // Element text passes 0 as the quote, so both quote characters may stay as they are there.
      // In an attribute only the quote that encloses the value has to be escaped.
      const bool must = c == '<' || c == '&' || (quote != 0 && c == static_cast<char32_t>(quote));
      // Other characters are escaped about one time in eight although they need not be, so
      // references to plain letters occur as well. Line ends are left literal.
      if (must || (c != '\n' && Chance(8))) {
        switch (Pick(3)) {
          case 0:
            if (c == '<') {
              out += "&lt;";
              // Goes on with the next character of the value. Leaving only the switch would reach
              // Raw below and write the character a second time.
              continue;
            }
            if (c == '&') {
              out += "&amp;";
              continue;
            }
            if (c == '"') {
              out += "&quot;";
              continue;
            }
            if (c == '\'') {
              out += "&apos;";
              continue;
            }
            if (c == '>') {
              out += "&gt;";
              continue;
            }
            // Only the five characters above have a predefined entity; any other gets a decimal
            // reference, so 'a' becomes "&#97;".
            [[fallthrough]];
          case 1:
            out += "&#" + std::to_string(static_cast<std::uint32_t>(c)) + ";";
            continue;
          default:
            // At most two hexadecimal digits are needed here: '<' becomes "&#x3C;", which fits the
            // buffer easily.
            if (c <= 0xFF) {
              char hex[16];
              std::snprintf(hex, sizeof hex, "&#x%X;", static_cast<unsigned>(c));
              out += hex;
            } else {  // references beyond ISO-8859-1 are written in decimal (the form kept)
              out += "&#" + std::to_string(static_cast<std::uint32_t>(c)) + ";";
            }
            continue;
        }
      }
      Raw(out, c);
    }
    return out;
  }

  std::u32string Value(bool attribute, size_t max) {
    std::u32string value;
    // The length is 0 to max - 1, so empty values occur and a limit of 40 gives at most 39
    // characters.
    const size_t length = static_cast<size_t>(Pick(static_cast<int>(max)));
    for (size_t k = 0; k < length; ++k) value += Char(attribute);
    // A value that ends in blanks is compared without them; one that starts with a line
    // end would be the same as another's indentation: keep values on their first line.
    if (!value.empty() && value[0] == '\n') value[0] = 'x';
    return value;
  }

  // Element text: escaped text, or CDATA sections (split wherever "]]>" falls, and
  // sometimes anywhere), with text between them.
  std::string Content(const std::u32string& value, std::string& expected) {
    // About two values in three, and every empty one, are written as escaped text; the rest go
    // into CDATA, where '<' and '&' stand unescaped.
    if (value.empty() || !Chance(3)) return Escaped(value, 0, expected);
    std::string out = "<![CDATA[";
    std::string raw;
    for (size_t k = 0; k < value.size(); ++k) {
      const char32_t c = value[k];
      AppendUtf8(expected, c);
      Raw(raw, c);
      out += raw;
      raw.clear();
      // True when the output ends in "]]" and the value goes on with ">". Written as it is, that
      // would close the section early, so the value "a]]>b" is split between its brackets and the
      // ">" or between the two brackets.
      const bool ends_marker = out.size() >= 2 && c == ']' && k + 1 < value.size() &&
                               value[k + 1] == '>' && out[out.size() - 2] == ']';
      if (ends_marker) {
        // "]]" + "]]><![CDATA[" + ">", or "]" + "]]><![CDATA[]" + ">": the two usual splits.
        out += Chance(2) ? "]]><![CDATA[" : "]><![CDATA[]";
      } else if (k + 1 < value.size() && Chance(20)) {
        // Closes the section at an arbitrary place and opens another one, so a reader has to join
        // the pieces into one value.
        out += "]]>";
        if (value[k + 1] != ']' && value[k + 1] != '>' && Chance(2)) {
          // Plain text between two sections.
          std::string between_expected;
          // One letter from 'm' to 'q'. It passes through Escaped, so it can also appear as a
          // reference between two sections.
          const std::u32string between = {static_cast<char32_t>('m' + Pick(5))};
          out += Escaped(between, 0, between_expected);
          expected += between_expected;
        }
        out += "<![CDATA[";
      }
    }
    out += "]]>";
    return out;
  }

  void Attribute(std::string& out, const std::string& name, const std::u32string& value,
                 std::string& expected, int level) {
    // The quote is chosen before the value is escaped because Escaped must know which of the two
    // it has to replace; the other may appear literally.
    const char quote = Chance(2) ? '"' : '\'';
    // Puts the attribute on a line of its own, indented four blanks deeper than its tag.
    if (indent_ && Chance(2)) {
      out += "\n";
      out.append(static_cast<size_t>(level) * 2 + 4, ' ');
    } else {
      out += Chance(6) ? "\t" : " ";
    }
    out += name + (Chance(5) ? " = " : "=") + quote + Escaped(value, quote, expected) + quote;
  }

  void Element(std::string& out, const std::string& name, const std::u32string& value,
               std::string& expected, int level) {
    Break(out, level);
    out += "<" + Name(name) + (Chance(6) ? " " : "") + ">";
    out += Content(value, expected);
    // An instruction inside an element is not part of its text, so the value must come out as if
    // it were absent.
    if (Chance(8)) out += "<?pi inside?>";
    out += "</" + Name(name) + (Chance(6) ? " " : "") + ">";
  }

  void Record(std::string& out) {
    Expected e;
    out += "<" + Name("item");
    if (Chance(3)) {  // a long attribute before the one that matters
      std::string ignored;
      // Between 300 and 499 characters, some of them written as references, so the tag becomes
      // much longer than any field. No field is named "other".
      std::u32string longer(300 + static_cast<size_t>(Pick(200)), U'x');
      Attribute(out, "other", longer, ignored, 1);
    }
    // In a prefixed document the attribute appears both as "p:code" and as "code", and either must
    // reach the field.
    if (Chance(2)) Attribute(out, prefixed_ && Chance(2) ? "p:code" : "code", Value(true, 30), e.code, 1);
    out += Chance(4) ? "\n  >" : ">";
    // The children in a random order.
    std::vector<int> order = {0, 1, 2, 3, 4};
    std::shuffle(order.begin(), order.end(), random_);
    for (const int child : order) {
      // Each child is left out about one time in four, so fields without any element are common
      // and must come out empty or zero.
      if (Chance(4)) continue;
      switch (child) {
        case 0: {
          const int id = Pick(100000);
          e.id = std::to_string(id);
          Break(out, 2);
          // The optional blank before the digits must not disturb the number; the test removes it
          // from the expected text with stol.
          out += "<" + Name("id") + ">" + (Chance(4) ? " " : "") + e.id + "</" + Name("id") + ">";
          break;
        }
        case 1:
          Element(out, "name", Value(false, 40), e.name, 2);
          break;
        case 2:
          Element(out, "note", Value(false, 60), e.note, 2);
          break;
        case 3: {
          Break(out, 2);
          out += "<" + Name("address");
          // City is written either as an attribute or as a child element, not as both.
          // ReadWithLibxml2 relies on that when it joins the two texts.
          const bool city_attribute = Chance(2);
          if (city_attribute) Attribute(out, "city", Value(true, 30), e.city, 2);
          out += ">";
          if (!city_attribute && Chance(4) == false) Element(out, "city", Value(false, 30), e.city, 3);
          // Takes the first one to five digits, so the text runs from "1" to "12345" and fits the
          // 20 characters of Zip.
          if (Chance(2)) Element(out, "zip", std::u32string(U"12345").substr(0, 1 + Pick(5)), e.zip, 3);
          Break(out, 2);
          out += "</" + Name("address") + ">";
          break;
        }
        default: {
          // An element no field has, holding elements named like fields.
          Break(out, 2);
          // The inner "extra" closes before the outer one, so a reader that skips unknown elements
          // has to count their depth. The names inside must not overwrite the record's own name
          // and city.
          out += "<" + Name("extra") + " a=\"1\"><" + Name("name") + ">not this</" + Name("name") +
                 "><" + Name("extra") + ">x</" + Name("extra") + "><" + Name("city") +
                 "/></" + Name("extra") + ">";
          break;
        }
      }
    }
    Break(out, 1);
    out += "</" + Name("item") + ">";
  }

  std::mt19937 random_;
  bool latin1_ = false;
  bool prefixed_ = false;
  bool indent_ = false;
};

// For a bound prefix libxml2 keeps the namespace apart from the name, so "p:item" is returned as
// "item".
std::string LocalName(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

std::string Content(const xmlNode* node) {
  // libxml2 returns a new string with text and CDATA joined and references resolved. The caller
  // owns it, so it is copied and then given back with xmlFree.
  xmlChar* text = xmlNodeGetContent(node);
  std::string out = text == nullptr ? "" : reinterpret_cast<const char*>(text);
  xmlFree(text);
  return out;
}

// Looks at direct children only; a "name" nested in "extra" is therefore not taken for the
// record's name.
const xmlNode* Child(const xmlNode* parent, const std::string& name) {
  for (const xmlNode* n = parent->children; n != nullptr; n = n->next) {
    if (n->type == XML_ELEMENT_NODE && LocalName(n) == name) return n;
  }
  return nullptr;
}

std::string Attribute(const xmlNode* node, const std::string& name) {
  for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
    if (reinterpret_cast<const char*>(a->name) == name) {
      // An attribute's value is a list of nodes; the last argument asks for entity references to
      // be replaced by their text.
      xmlChar* value = xmlNodeListGetString(node->doc, a->children, 1);
      std::string out = value == nullptr ? "" : reinterpret_cast<const char*>(value);
      xmlFree(value);
      return out;
    }
  }
  return "";
}

// The records libxml2 reads: item elements under the root, and the fields' texts in UTF-8.
bool ReadWithLibxml2(const std::string& text, std::vector<Expected>* records) {
  // No network access and no messages. Without the recover option libxml2 returns null for a
  // document that is not well formed, which becomes false here.
  xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "doc.xml", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return false;
  const xmlNode* root = xmlDocGetRootElement(doc);
  for (const xmlNode* item = root->children; item != nullptr; item = item->next) {
    // Indentation, comments and instructions are nodes between the records and are passed over.
    if (item->type != XML_ELEMENT_NODE || LocalName(item) != "item") continue;
    Expected e;
    auto text_of = [&](const xmlNode* parent, const std::string& name) {
      // A null parent stands for a record without an address; its zip then reads as empty.
      const xmlNode* child = parent == nullptr ? nullptr : Child(parent, name);
      return child == nullptr ? std::string() : Content(child);
    };
    e.id = text_of(item, "id");
    e.name = text_of(item, "name");
    e.note = text_of(item, "note");
    const xmlNode* address = Child(item, "address");
    // At most one of the two texts is filled, so joining them gives the city wherever it was
    // written.
    e.city = address == nullptr ? "" : Attribute(address, "city") + text_of(address, "city");
    e.zip = text_of(address, "zip");
    e.code = Attribute(item, "code");
    records->push_back(e);
  }
  xmlFreeDoc(doc);
  return true;
}

std::string Trimmed(std::string text, size_t size) {
  // The cut counts bytes and comes before the trimming, since it can leave blanks at the new end.
  // It may fall inside a UTF-8 character.
  if (text.size() > size) text.resize(size);
  return std::string(zelt::TrimRight(text));
}

TEST(ReaderWellFormed, StoresWhatLibxml2Reads) {
  const auto layout = ItemLayout();
  for (std::uint32_t seed = 1; seed <= 400; ++seed) {
    Generator generator(seed);
    const Generator::Document doc = generator.Make();
    SCOPED_TRACE("seed " + std::to_string(seed) + ":\n" + doc.text);
    std::vector<Expected> expected;
    ASSERT_TRUE(ReadWithLibxml2(doc.text, &expected)) << "the generator wrote no XML";
    // Every document is loaded four times, with each pairing of KeepUTF8 and StrictLoad. Strict
    // loading must accept the same documents and store the same values.
    for (const int keep_utf8 : {0, 1}) {
      for (const bool strict : {false, true}) {
        rt::Queue queue(layout);
        zelt::ZeltXML xml;
        xml.RemovePrefix = doc.prefixed ? 1 : 0;
        xml.KeepUTF8 = keep_utf8;
        xml.StrictLoad = strict ? 1 : 0;
        ExactText text(doc.text);
        ASSERT_EQ(xml.Load(queue, text.view(), text.size(), "queue", "item"), 0) << xml.ErrorStr;
        ASSERT_EQ(rt::RECORDS(queue), static_cast<int>(expected.size()));
        EXPECT_EQ(xml.LastLoadReport().RecordsStored, static_cast<zelt::LONG>(expected.size()));
        for (size_t r = 0; r < expected.size(); ++r) {
          // Queue positions start at 1 while the vector starts at 0. GET brings the entry into the
          // record buffer that is compared below.
          rt::GET(queue, static_cast<int>(r) + 1);
          const rt::Group& record = queue.record();
          auto field = [&](const std::string& utf8, size_t size) {
            // With KeepUTF8 the field holds the bytes as libxml2 gives them; otherwise they are
            // converted first and then cut, so the size applies to the converted text.
            return Trimmed(keep_utf8 ? utf8 : ToLatin1Field(utf8), size);
          };
          const Expected& e = expected[r];
          SCOPED_TRACE("record " + std::to_string(r + 1) + (keep_utf8 ? " KeepUTF8" : ""));
          // A numeric field without an element reads as "0". stol skips the leading blank, so "
          // 42" is expected as "42".
          EXPECT_EQ(reader_test::Text(record, kId), e.id.empty() ? "0" : std::to_string(std::stol(e.id)));
          EXPECT_EQ(reader_test::Text(record, kName), field(e.name, kTextSize));
          EXPECT_EQ(reader_test::Text(record, kNote), field(e.note, kTextSize));
          EXPECT_EQ(reader_test::Text(record, kCity), field(e.city, kTextSize));
          EXPECT_EQ(reader_test::Text(record, kZip), field(e.zip, 20));
          EXPECT_EQ(reader_test::Text(record, kCode), field(e.code, kTextSize));
        }
        // Ends at the first document that fails, so the output shows one document and not
        // hundreds.
        if (HasFailure()) return;
      }
    }
  }
}

}  // namespace
