// INIClass: the program's settings store over a plain INI file.
//
// Every call reads the file afresh and every change is written back at once
// (to "<file>.tmp", then renamed over the file), so the store never holds
// stale data and two stores on one file do not undo each other's keys. A
// missing or damaged file is never an error: reads then give their defaults
// and writes build the file anew, keeping what could be read of it. Where
// something else stands in the file's place (a folder, an unreadable or
// oversized file) reads give their defaults and it is never written over.
// Keys and sections compare
// without regard to case. The file is written as plain bytes, without a
// byte-order mark. All calls may come from any thread; the store serialises
// its file accesses with a lock of its own.
#ifndef STRATUS_APP_FRAMEWORK_INI_CLASS_H_
#define STRATUS_APP_FRAMEWORK_INI_CLASS_H_

#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace app {

class INIClass {
 public:
  // Storage kinds of Init. Only a plain INI file exists on this platform;
  // the other kinds are accepted and stored in the same file.
  static constexpr int kIniFile = 0;
  static constexpr int kRegistry = 1;
  static constexpr int kTable = 2;

  // The section the store keeps its own bookkeeping in.
  static constexpr const char* kBookkeepingSection = "__Dont_Touch_Me__";

  // Opens the store on `file_name`; a name without a folder is taken in the
  // current folder at the time of this call. Reads the bookkeeping entries.
  void Init(const std::string& file_name, int storage_kind, int extra);

  // Writes back the bookkeeping section and closes the store.
  void Kill();

  // Flushes pending changes. Changes are written when they are made, so
  // there is never anything left to write.
  void Update();

  // Restores the geometry of `window` from `section` (see ini_class.cpp for
  // the keys), and saves it there. Fetch must run after the window is shown.
  void Fetch(const std::string& section, QWidget& window);
  void Update(const std::string& section, QWidget& window);

  // Plain key access. TryFetch gives nothing for a missing key or file.
  std::optional<std::string> TryFetch(const std::string& section,
                                      const std::string& key);
  void Update(const std::string& section, const std::string& key,
              const std::string& value);
  void DeleteKey(const std::string& section, const std::string& key);

  // The bookkeeping entries read by Init (each one comma-separated text).
  const std::vector<std::string>& Sectors() const { return sectors_; }
  // Full path of the file, empty before Init.
  const std::string& FileName() const { return file_name_; }

 private:
  struct Change {
    std::string key;
    std::optional<std::string> value;  // nothing: remove the key
  };
  void Apply(const std::string& section, const std::vector<Change>& changes);
  void ReadSectors();
  void WriteSectors();

  std::mutex mutex_;
  std::string file_name_;
  std::vector<std::string> sectors_;
};

}  // namespace app

#endif  // STRATUS_APP_FRAMEWORK_INI_CLASS_H_
