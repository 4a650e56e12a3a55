// document.cpp - reading a document through the engine's file buffer (which also unzips).
#include "cli/document.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "cli/failure.h"
#include "filebuffer/zelt_binary.h"

namespace cli {

namespace {

bool EndsWithZip(const std::string& path) {
  if (path.size() < 4) return false;
  std::string end = path.substr(path.size() - 4);
  std::transform(end.begin(), end.end(), end.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return end == ".zip";
}

}  // namespace

bool IsZipPath(const std::string& path) {
  if (EndsWithZip(path)) return true;
  std::ifstream in(path, std::ios::binary);
  char head[4] = {};
  return in.read(head, 4) && std::memcmp(head, "PK\x03\x04", 4) == 0;
}

Document::Document(const std::string& path, const std::string& password)
    : path_(path), buffer_(std::make_unique<zelt::ZeltBinary>()) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    throw Failure(kExitFileError, path + ": no such file");
  }
  zelt::ZeltBinary& bin = *buffer_;
  bin.DontCleanFileName = 1;
  bin._NoDirtyBitSetOnLoad = 1;
  const bool zip = IsZipPath(path);
  if (zip) {
    bin.ZipUseZip = 1;
    bin.ZipDontShowMessages = 1;
    bin.ZipPassword = password;
  }
  if (bin.Load(path) != 0) {
    // Archive faults (a damaged archive, a wrong password) are the document's; anything
    // else is the file system's.
    const bool archive = zip && bin.Error <= -101 && bin.Error >= -129 && bin.Error != -106;
    throw Failure(archive ? kExitBadInput : kExitFileError,
                  path + ": " + (archive ? "cannot read the archive" : "cannot read") + " (" +
                      bin.ErrorStr + ")");
  }
  bin.DirtyBit = 0;
  text_ = std::string_view(bin.BinData != nullptr ? bin.BinData : "",
                           static_cast<std::size_t>(std::max<zelt::LONG>(0, bin.BinDataLen)));
}

Document::~Document() = default;

std::pair<std::int64_t, std::int64_t> Document::LineColumn(std::size_t offset) const {
  offset = std::min(offset, text_.size());
  const std::string_view before = text_.substr(0, offset);
  const std::int64_t line = 1 + std::count(before.begin(), before.end(), '\n');
  const std::size_t line_start = before.rfind('\n');
  const std::size_t column =
      line_start == std::string_view::npos ? offset + 1 : offset - line_start;
  return {line, static_cast<std::int64_t>(column)};
}

std::size_t Document::ScanStartTags(std::string_view element, std::int64_t n,
                                    std::int64_t* seen) const {
  const std::string open = "<" + std::string(element);
  std::size_t pos = 0;
  *seen = 0;
  while ((pos = text_.find(open, pos)) != std::string_view::npos) {
    const std::size_t after = pos + open.size();
    const char next = after < text_.size() ? text_[after] : '\0';
    if (next == ' ' || next == '>' || next == '/' || next == '\t' || next == '\r' ||
        next == '\n') {
      if (++*seen == n) return pos;
    }
    pos = after;
  }
  return std::string_view::npos;
}

std::size_t Document::FindStartTag(std::string_view element, std::int64_t n) const {
  std::int64_t seen = 0;
  return ScanStartTags(element, n, &seen);
}

std::int64_t Document::CountStartTags(std::string_view element) const {
  std::int64_t seen = 0;
  ScanStartTags(element, 0, &seen);
  return seen;
}

}  // namespace cli
