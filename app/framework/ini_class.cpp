#include "app/framework/ini_class.h"

#define SI_NO_CONVERSION
#include <SimpleIni.h>

#include <QWidget>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "platform/os.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// Entries the bookkeeping section may claim; a larger count is damage.
constexpr long kMaxSectors = 10000;

// A settings file larger than this is not one of ours.
constexpr std::uintmax_t kMaxFileSize = 4 << 20;

// Loads the file at `path` into `ini`. Returns whether the store may write
// the file back: true when it is missing or was read; false when something
// else is in its place (a folder, an unreadable or oversized file), which is
// then left alone. `ini` is empty whenever nothing could be read.
bool Read(const std::string& path, CSimpleIniA& ini) {
  ini.SetUnicode(false);
  ini.SetSpaces(false);
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (status.type() == fs::file_type::not_found) return true;
  if (error || status.type() != fs::file_type::regular) return false;
  auto file = platform::File::Open(path, platform::kRead);
  if (!file.ok()) return false;
  auto size = file.value.Size();
  if (!size.ok() || size.value < 0 ||
      static_cast<std::uintmax_t>(size.value) > kMaxFileSize)
    return false;
  std::string text(static_cast<size_t>(size.value), '\0');
  auto read = file.value.Read(text.data(), text.size());
  if (!read.ok()) return false;
  text.resize(read.value);
  if (ini.LoadData(text) < 0) {
    ini.Reset();
    return false;
  }
  return true;
}

// Writes `ini` to "<path>.tmp" and renames it over `path`, through the OS
// layer as every other file of the program. Failures leave the old file as it
// was and no temporary file behind; the store has no caller to report them to.
void Write(const std::string& path, const CSimpleIniA& ini) {
  std::string text;
  if (ini.Save(text, /*a_bAddSignature=*/false) < 0) return;
  const std::string tmp = path + ".tmp";
  auto file = platform::File::Open(tmp, platform::kWrite | platform::kCreate | platform::kTruncate);
  if (!file.ok()) return;
  bool written = file.value.Write(text.data(), text.size()).ok();
  written = file.value.Close().ok() && written;
  if (written && platform::Rename(tmp, path).ok()) return;
  (void)platform::Unlink(tmp);
}

// The whole of `text` as a number, blanks around it allowed.
std::optional<long> ToNumber(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  size_t end = text.find_last_not_of(" \t");
  if (begin == std::string::npos) return std::nullopt;
  const char* first = text.data() + begin;
  const char* last = text.data() + end + 1;
  long value = 0;
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return value;
}

std::optional<int> FetchCoordinate(INIClass& ini, const std::string& section,
                                   const char* key) {
  auto text = ini.TryFetch(section, key);
  if (!text) return std::nullopt;
  auto value = ToNumber(*text);
  // Coordinates beyond this are damage, not a place on any screen.
  constexpr long kLimit = 1000000;
  if (!value || *value < -kLimit || *value > kLimit) return std::nullopt;
  return static_cast<int>(*value);
}

bool IsResizable(const QWidget& window) {
  return window.minimumSize() != window.maximumSize();
}

}  // namespace

void INIClass::Init(const std::string& file_name, int /*storage_kind*/,
                    int /*extra*/) {
  std::error_code error;
  fs::path path = fs::absolute(fs::path(file_name), error);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    file_name_ = error ? file_name : path.string();
  }
  ReadSectors();
}

void INIClass::Kill() {
  if (file_name_.empty()) return;
  WriteSectors();
  std::lock_guard<std::mutex> lock(mutex_);
  file_name_.clear();
  sectors_.clear();
}

void INIClass::Update() {}

std::optional<std::string> INIClass::TryFetch(const std::string& section,
                                              const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_name_.empty()) return std::nullopt;
  CSimpleIniA ini;
  Read(file_name_, ini);
  const char* value = ini.GetValue(section.c_str(), key.c_str(), nullptr);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void INIClass::Update(const std::string& section, const std::string& key,
                      const std::string& value) {
  Apply(section, {{key, value}});
}

void INIClass::DeleteKey(const std::string& section, const std::string& key) {
  Apply(section, {{key, std::nullopt}});
}

void INIClass::Apply(const std::string& section,
                     const std::vector<Change>& changes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_name_.empty()) return;
  CSimpleIniA ini;
  if (!Read(file_name_, ini)) return;
  for (const Change& change : changes) {
    if (change.value) {
      ini.SetValue(section.c_str(), change.key.c_str(), change.value->c_str());
    } else {
      ini.Delete(section.c_str(), change.key.c_str(), /*bRemoveEmpty=*/false);
    }
  }
  Write(file_name_, ini);
}

void INIClass::ReadSectors() {
  std::lock_guard<std::mutex> lock(mutex_);
  sectors_.clear();
  if (file_name_.empty()) return;
  CSimpleIniA ini;
  Read(file_name_, ini);
  auto count = ToNumber(ini.GetValue(kBookkeepingSection, "Sectors", ""));
  if (!count || *count <= 0) return;
  for (long n = 1; n <= std::min(*count, kMaxSectors); ++n) {
    const std::string key = "Sectors_" + std::to_string(n);
    if (const char* entry = ini.GetValue(kBookkeepingSection, key.c_str()))
      sectors_.push_back(entry);
  }
}

void INIClass::WriteSectors() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_name_.empty()) return;
  CSimpleIniA ini;
  if (!Read(file_name_, ini)) return;
  // Entries beyond the new count go, whatever the old count claimed.
  std::vector<std::string> stale;
  CSimpleIniA::TNamesDepend keys;
  ini.GetAllKeys(kBookkeepingSection, keys);
  for (const auto& key : keys) {
    std::string name = key.pItem;
    std::string lower = name;
    for (char& c : lower)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.starts_with("sectors_")) stale.push_back(name);
  }
  for (const std::string& key : stale)
    ini.Delete(kBookkeepingSection, key.c_str(), /*bRemoveEmpty=*/false);
  ini.SetValue(kBookkeepingSection, "Sectors",
               std::to_string(sectors_.size()).c_str());
  for (size_t n = 0; n < sectors_.size(); ++n) {
    const std::string key = "Sectors_" + std::to_string(n + 1);
    ini.SetValue(kBookkeepingSection, key.c_str(), sectors_[n].c_str());
  }
  Write(file_name_, ini);
}

// Window geometry keys:
//   Maximize, Minimize  "Yes" or "No"; without one of these in Maximize
//                       nothing at all is restored
//   XPos, YPos          top-left corner of the frame, in pixels; only for a
//                       window that is neither maximised nor minimised
//   Width, Height       size of the client area, in pixels; the same rule,
//                       and only for a window that can be resized
// A stored "Yes" in Minimize never opens the window minimised.
void INIClass::Fetch(const std::string& section, QWidget& window) {
  auto maximize = TryFetch(section, "Maximize");
  if (!maximize || (*maximize != "Yes" && *maximize != "No")) return;
  if (*maximize == "No" && window.isMaximized()) window.showNormal();
  auto x = FetchCoordinate(*this, section, "XPos");
  auto y = FetchCoordinate(*this, section, "YPos");
  if (x || y) window.move(x.value_or(window.x()), y.value_or(window.y()));
  if (IsResizable(window)) {
    auto width = FetchCoordinate(*this, section, "Width");
    auto height = FetchCoordinate(*this, section, "Height");
    if (width && *width <= 0) width.reset();
    if (height && *height <= 0) height.reset();
    if (width || height)
      window.resize(width.value_or(window.width()),
                    height.value_or(window.height()));
  }
  if (*maximize == "Yes") window.showMaximized();
}

void INIClass::Update(const std::string& section, QWidget& window) {
  const bool maximized = window.isMaximized();
  const bool minimized = window.isMinimized();
  const bool normal = !maximized && !minimized;
  auto number = [](int value) -> std::optional<std::string> {
    return std::to_string(value);
  };
  const std::optional<std::string> none;
  const bool sized = normal && IsResizable(window);
  Apply(section,
        {{"Maximize", std::string(maximized ? "Yes" : "No")},
         {"Minimize", std::string(minimized ? "Yes" : "No")},
         {"XPos", normal ? number(window.x()) : none},
         {"YPos", normal ? number(window.y()) : none},
         {"Width", sized ? number(window.width()) : none},
         {"Height", sized ? number(window.height()) : none}});
}

}  // namespace app
