// catalog.h - the layouts of the tables stratus-xml made, kept in the database itself.
//
// The table "stratus_xml_layouts" holds one record per table: its name (TABLE_NAME, the
// primary key) and its layout in the text format of layout_text.h (the memo LAYOUT). An
// import into an existing table reads its layout from here; so does an export.
#ifndef STRATUS_CLI_CATALOG_H_
#define STRATUS_CLI_CATALOG_H_

#include <memory>
#include <optional>
#include <string>

namespace rt {
class File;
}

namespace cli {

inline constexpr const char* kCatalogTable = "stratus_xml_layouts";

class Catalog {
 public:
  // The catalog of database `db` (not opened yet).
  explicit Catalog(const std::string& db);
  ~Catalog();
  Catalog(const Catalog&) = delete;
  Catalog& operator=(const Catalog&) = delete;

  // Opens the catalog to read; false when the database or the catalog does not exist.
  // Throws Failure(kExitFileError) when it cannot be read.
  bool OpenToRead();
  // Creates the catalog when missing and opens it to write. Throws on failure.
  void OpenToWrite();
  // The layout text stored for `table`, when there is one.
  std::optional<std::string> Find(const std::string& table);
  // Stores (adds or replaces) the layout of `table`. Throws on failure.
  void Store(const std::string& table, const std::string& layout_text);
  // Removes the layout of `table`, when there is one. Throws on failure.
  void Remove(const std::string& table);
  // The catalog's own table, open after OpenToWrite (for a transaction on the database).
  rt::File& file() { return *file_; }

 private:
  std::string db_;
  std::unique_ptr<rt::File> file_;
};

}  // namespace cli

#endif  // STRATUS_CLI_CATALOG_H_
