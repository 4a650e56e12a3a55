// table_xml.h - the engine as stratus-xml uses it: ZeltXML bound to a table, with the
// program's conventions set through the engine's hooks (so loads and saves keep the
// engine's fast paths).
//
// Loading: a repeated element fills the next element of its DIM field; names that match no
// field and texts cut to their field's width are counted (LoadReport); each record stored is
// counted and reported to a progress callback.
// Saving: repeated fields are written as the element repeated (blank elements left out),
// fields marked `attribute` as attributes of the record element, and memos under their
// element names.
#ifndef STRATUS_CLI_TABLE_XML_H_
#define STRATUS_CLI_TABLE_XML_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/layout_text.h"
#include "mapper/zelt_xml.h"

namespace cli {

class TableXml : public zelt::ZeltXML {
 public:
  explicit TableXml(const BuiltLayout& layout);

  // Called after every record stored by a load or written by a save, with the records so
  // far. It may throw to end the run (the caller then rolls back the open transaction).
  std::function<void(std::int64_t)> on_record;

  // Records written by a save, or stored (added or updated) by a load.
  std::int64_t records() const { return records_; }
  // Elements and attributes in records that matched no field, and the first distinct
  // names of them (elements first, each as read).
  std::int64_t unmatched() const;
  std::vector<std::string> unmatched_names() const;
  // Texts longer than their STRING field, which kept only its width of them.
  std::int64_t cut_values() const { return LastLoadReport().TextsCut.Count; }

  // The memos' element names, once per save (not per record or field).
  void SaveTweakFieldSettings() override;

  // Prepares a save: record attributes and disabled columns. Call before Save.
  void PrepareSave();

 private:
  const BuiltLayout& layout_;
  std::int64_t records_ = 0;
};

}  // namespace cli

#endif  // STRATUS_CLI_TABLE_XML_H_
