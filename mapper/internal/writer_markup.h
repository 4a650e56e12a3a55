// writer_markup.h - checks of the markup a caller hands the writer to copy as it stands.
//
// Internal to mapper/writer*.cpp. Some options are written into the document verbatim: the
// attribute texts of the boundaries' start tags, the custom header and the section after
// the file boundary. A save checks them first, so that a document it reports as written is
// well-formed. The checks need no DTD: the only entities are the five predefined ones.
#ifndef STRATUS_MAPPER_WRITER_MARKUP_H_
#define STRATUS_MAPPER_WRITER_MARKUP_H_

#include <string_view>

namespace zelt::writer {

// Whether `text` is what a start tag may hold after its name: name="value" pairs separated
// by white space (single quotes also), with white space around them allowed; a value holds
// no '<', and its every '&' starts a reference to a predefined entity ("&amp;") or to a
// character XML carries ("&#13;", "&#x41;"); no name twice; no control character other
// than tab, line feed and carriage return anywhere. Names are read as UTF-8 with `utf8`,
// else as ISO-8859-1. The empty text is a list of no attributes.
[[nodiscard]] bool IsAttributeList(std::string_view text, bool utf8);

// Whether `text` is balanced markup, such as an element's content holds: start and end
// tags that pair up (attributes as IsAttributeList), empty-element tags, comments without
// "--" inside, processing instructions with a target other than "xml" in any case, CDATA
// sections, and text holding no '<' outside those, no "]]>", and only references as
// IsAttributeList has them. A document type declaration is not markup of this kind.
[[nodiscard]] bool IsBalancedMarkup(std::string_view text, bool utf8);

}  // namespace zelt::writer

#endif  // STRATUS_MAPPER_WRITER_MARKUP_H_
