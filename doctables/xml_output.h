// xml_output.h - a document written element by element into a file (replaced only when the
// whole document is written) or standard output ("-"), in UTF-8, ISO-8859-1 or US-ASCII:
// characters the encoding cannot spell are written as character references.
#ifndef STRATUS_DOCTABLES_XML_OUTPUT_H_
#define STRATUS_DOCTABLES_XML_OUTPUT_H_

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace doctables {

class XmlOutput {
 public:
  // Whether the writer produces `encoding` (in any case): UTF-8, ISO-8859-1, and US-ASCII,
// the other ISO-8859-n and windows-125n as ASCII with character references.
  static bool Writes(std::string_view encoding);

  // Writes to `path` through a temporary file beside it. Throws Error(kDatabase) when it
  // cannot be made. `indent`: child elements on lines of their own, two blanks a level.
  XmlOutput(const std::string& path, const std::string& encoding, bool indent);
  ~XmlOutput();  // removes the temporary file unless Commit() ran
  XmlOutput(const XmlOutput&) = delete;
  XmlOutput& operator=(const XmlOutput&) = delete;

  // `mixed`: the element's content is written exactly as given (no indentation inside).
  void Start(std::string_view name, bool mixed);
  void Attribute(std::string_view name, std::string_view value);
  void Text(std::string_view text);
  void End(std::string_view name);
  // Finishes the document and puts it in place. Throws on failure.
  void Commit();

 private:
  struct Open {
    bool mixed;
    bool has_content;
    bool has_children;
  };
  void CloseStartTag();
  void Escape(std::string_view text, bool attribute);
  void Flush();
  void NewLine(std::size_t depth);

  std::string path_;
  std::string temporary_;
  std::FILE* file_ = nullptr;
  bool to_stdout_ = false;
  bool latin1_ = false;
  bool ascii_ = false;
  bool indent_ = true;
  bool tag_open_ = false;
  bool committed_ = false;
  std::vector<Open> open_;
  std::string buffer_;
};

}  // namespace doctables

#endif  // STRATUS_DOCTABLES_XML_OUTPUT_H_
