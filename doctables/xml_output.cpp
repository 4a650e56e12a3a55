// xml_output.cpp - escaping, encodings and the safe replacement of the file.
#include "doctables/xml_output.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "doctables/error.h"

namespace doctables {

namespace {

// Writes an XML document through a buffer, escaping text and replacing the target file only at the
// end. The caller makes Start, Attribute, Text and End calls in document order and finishes with
// Commit. The stack open_ drives the indentation, and tag_open_ records a start tag still waiting
// for its '>', so that attributes can follow and an empty element can be shortened. Output goes to
// a temporary file that Commit renames over the target; without Commit the destructor deletes it.
// Standard output is written directly.
constexpr std::size_t kFlushBytes = 1 << 20;

std::string Upper(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

// The code point of the UTF-8 sequence at text[i] (advancing i past it).
std::uint32_t Decode(std::string_view text, std::size_t& i) {
  const auto c = static_cast<unsigned char>(text[i]);
  // Gives the number of continuation bytes. For E2 82 AC it is 2, and the code grows from 2 to 130
  // to 8364. A sequence cut off by the end of the text stops early, and i moves on by at least one
  // byte.
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  std::uint32_t code = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0F : extra == 1 ? c & 0x1F : c;
  ++i;
  for (; extra > 0 && i < text.size(); --extra, ++i) {
    code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  }
  return code;
}

}  // namespace

namespace {

// An encoding whose first 128 characters are ASCII's: written as ASCII, with references
// for everything else.
bool AsciiCompatible(const std::string& name) {
  const bool iso = name.rfind("ISO-8859-", 0) == 0 && name.size() > 9;
  const bool windows = name.rfind("WINDOWS-125", 0) == 0 && name.size() == 12;
  return iso || windows || name == "US-ASCII" || name == "ASCII";
}

}  // namespace

// The constructor makes no such test and would put any other name in the declaration above ASCII
// output, so ask here first.
bool XmlOutput::Writes(std::string_view encoding) {
  const std::string name = Upper(encoding);
  return name == "UTF-8" || name == "ISO-8859-1" || name == "LATIN1" || AsciiCompatible(name);
}

XmlOutput::XmlOutput(const std::string& path, const std::string& encoding, bool indent)
    : path_(path), indent_(indent) {
  const std::string name = Upper(encoding);
  latin1_ = name == "ISO-8859-1" || name == "LATIN1";
  // Every encoding but UTF-8 and Latin-1 is written as plain ASCII with numeric references, so no
  // conversion tables are needed.
  ascii_ = !latin1_ && name != "UTF-8";
  if (path == "-") {
    to_stdout_ = true;
    file_ = stdout;
  } else {
    // Being next to the target keeps the later rename within one directory.
    temporary_ = path + ".stratus-tmp";
    file_ = std::fopen(temporary_.c_str(), "wb");
    if (file_ == nullptr) {
      throw Error(ErrorKind::kDatabase, path + ": cannot write (" + std::strerror(errno) + ")");
    }
  }
  // The aliases LATIN1 and ASCII are declared under their standard names; other names keep the
  // caller's spelling.
  const std::string label = latin1_ ? "ISO-8859-1" : name == "ASCII" ? "US-ASCII" : encoding;
  buffer_ = "<?xml version=\"1.0\" encoding=\"" + label + "\"?>\n";
}

XmlOutput::~XmlOutput() {
  if (!to_stdout_ && file_ != nullptr) std::fclose(file_);
  // Without a successful Commit the target keeps its old contents and only the temporary file
  // goes.
  if (!to_stdout_ && !committed_) std::remove(temporary_.c_str());
}

void XmlOutput::NewLine(std::size_t depth) {
  if (!indent_) return;
  buffer_ += '\n';
  buffer_.append(depth * 2, ' ');
}

void XmlOutput::CloseStartTag() {
  if (!tag_open_) return;
  buffer_ += '>';
  tag_open_ = false;
}

void XmlOutput::Start(std::string_view name, bool mixed) {
  if (!open_.empty()) {
    Open& parent = open_.back();
    CloseStartTag();
    // Whitespace added to mixed content would become part of its text. The new element is not on
    // the stack yet, so a child of the root is indented by one level.
    if (!parent.mixed) NewLine(open_.size());
    parent.has_content = true;
    parent.has_children = true;
  }
  buffer_ += '<';
  buffer_ += name;
  tag_open_ = true;
  // Mixed is inherited, which keeps indentation out of everything below a mixed element.
  open_.push_back({mixed || (!open_.empty() && open_.back().mixed), false, false});
  if (buffer_.size() >= kFlushBytes) Flush();
}

void XmlOutput::Attribute(std::string_view name, std::string_view value) {
  // Valid only after Start and before any Text, child or End, while the start tag is still open.
  buffer_ += ' ';
  buffer_ += name;
  buffer_ += "=\"";
  Escape(value, true);
  buffer_ += '"';
}

void XmlOutput::Text(std::string_view text) {
  // Runs even for empty text, so Text("") yields <a></a> where no call yields <a/>. An element
  // must be open.
  CloseStartTag();
  open_.back().has_content = true;
  Escape(text, false);
  if (buffer_.size() >= kFlushBytes) Flush();
}

void XmlOutput::End(std::string_view name) {
  const Open open = open_.back();
  open_.pop_back();
  if (tag_open_) {
    buffer_ += "/>";
    tag_open_ = false;
  } else {
    // After the pop the stack size is this element's own depth. An element holding only text keeps
    // its end tag on the same line.
    if (open.has_children && !open.mixed) NewLine(open_.size());
    buffer_ += "</";
    buffer_ += name;
    buffer_ += '>';
  }
  if (open_.empty()) buffer_ += '\n';
}

void XmlOutput::Escape(std::string_view text, bool attribute) {
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    switch (c) {
      case '&': buffer_ += "&amp;"; ++i; continue;
      case '<': buffer_ += "&lt;"; ++i; continue;
      case '>': buffer_ += "&gt;"; ++i; continue;
      // A parser turns a literal carriage return into a newline, and a tab or newline in an
      // attribute into a space; references survive both.
      case '\r': buffer_ += "&#13;"; ++i; continue;
      case '"':
        buffer_ += attribute ? "&quot;" : "\"";
        ++i;
        continue;
      case '\t':
      case '\n':
        if (attribute) {
          buffer_ += c == '\t' ? "&#9;" : "&#10;";
        } else {
          buffer_ += c;
        }
        ++i;
        continue;
      default:
        break;
    }
    if (static_cast<unsigned char>(c) < 0x80) {
      buffer_ += c;
      ++i;
      continue;
    }
    const std::size_t from = i;
    const std::uint32_t code = Decode(text, i);
    // For C3 A9 Latin-1 output is the single byte E9, while code 8364 becomes "&#8364;". UTF-8
    // output copies the original bytes.
    if (latin1_ && code <= 0xFF) {
      buffer_ += static_cast<char>(code);
    } else if (latin1_ || ascii_) {
      buffer_ += "&#" + std::to_string(code) + ";";
    } else {
      buffer_.append(text.substr(from, i - from));
    }
  }
}

void XmlOutput::Flush() {
  if (buffer_.empty()) return;
  if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
    throw Error(ErrorKind::kDatabase, path_ + ": cannot write (" + std::strerror(errno) + ")");
  }
  buffer_.clear();
}

void XmlOutput::Commit() {
  Flush();
  if (std::fflush(file_) != 0) {
    throw Error(ErrorKind::kDatabase, path_ + ": cannot write (" + std::strerror(errno) + ")");
  }
  if (to_stdout_) {
    committed_ = true;
    return;
  }
  // Closing can still report a failed write, so the rename waits for it. file_ is cleared before
  // any throw to keep the destructor from closing it twice.
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (closed != 0 || std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    throw Error(ErrorKind::kDatabase, path_ + ": cannot write (" + std::strerror(errno) + ")");
  }
  committed_ = true;
}

}  // namespace doctables
