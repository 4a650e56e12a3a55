// table_xml.h - the engine as stratus-xml uses it: ZeltXML bound to a table, with the
// program's conventions on top.
//
// Loading: a repeated element fills the next element of its DIM field (the engine itself
// reads repeated values only as "name__k"); names that match no field are counted; each
// record is counted and reported to a progress callback.
// Saving: repeated fields are written as the element repeated (blank elements left out),
// fields marked `attribute` as attributes of the record element, and memos under their
// element names.
#ifndef STRATUS_CLI_TABLE_XML_H_
#define STRATUS_CLI_TABLE_XML_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli/layout_text.h"
#include "mapper/zelt_xml.h"

namespace cli {

class TableXml : public zelt::ZeltXML {
 public:
  using LONG = zelt::LONG;
  explicit TableXml(const BuiltLayout& layout);

  // When set, a load reads every record and stores none (a check of the whole document).
  bool drop_records = false;

  // Called after every record read or written with the records so far.
  std::function<void(std::int64_t)> on_record;

  // Records written by a save, or stored (added or updated) by a load.
  std::int64_t records() const { return records_; }
  // Names (as the reader compares them) that matched no field, with how often.
  const std::map<std::string, std::int64_t>& unmatched() const { return unmatched_; }
  // Texts longer than their STRING field, which kept only its width of them.
  std::int64_t cut_values() const { return cut_values_; }

  using ZeltXML::AssignField;
  void AssignField(std::string_view pString) override;

  LONG SetFieldPointer(std::string_view pTag) override;
  LONG ValidateRecord() override;
  void InsertFileRecord() override;
  void UpdateFileRecord() override;
  void SaveTweakFieldSettings() override;
  void _WriteStartTag(LONG p_x, LONG p_DimCounter, LONG p_CRLF) override;
  void _WriteEndTag(LONG p_x, LONG p_DimCounter, LONG p_Indent) override;

  // Prepares a save: record attributes and disabled columns. Call before Save.
  void PrepareSave();

 private:
  bool IsArray(LONG field) const;
  bool BlankElement() const;
  std::string RecordAttributes();
  void CountCutValues();
  void UpdateAddedMeanwhile();

  const BuiltLayout& layout_;
  std::int64_t records_ = 0;
  std::int64_t cut_values_ = 0;
  std::vector<std::byte*> cut_in_record_;  // places cut in the record being read
  std::map<std::string, std::int64_t> unmatched_;
  std::vector<std::uint32_t> array_used_;  // per field: elements filled in this record
  bool saving_ = false;
};

}  // namespace cli

#endif  // STRATUS_CLI_TABLE_XML_H_
