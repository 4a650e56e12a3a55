// document.cpp - reading a document through the engine's file buffer (which also unzips).
#include "cli/document.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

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
  if (!zip) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure(kExitFileError, path + ": cannot read");
    streamed_ = true;
    size_ = static_cast<std::int64_t>(std::filesystem::file_size(path, ec));
    return;
  }
  {
    bin.ZipUseZip = 1;
    bin.ZipDontShowMessages = 1;
    bin.ZipPassword = password;
    bin.ZipMaxEntrySize = kMaxZipEntryBytes;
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
  size_ = static_cast<std::int64_t>(text_.size());
}

template <class Look>
void Document::Walk(std::size_t overlap, Look look) const {
  if (!streamed_) {
    look(text_, std::size_t{0});
    return;
  }
  std::ifstream in(path_, std::ios::binary);
  std::string chunk;
  std::size_t offset = 0;  // of chunk[0]
  std::vector<char> piece(std::size_t{1} << 20);
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    if (chunk.size() > overlap) {
      offset += chunk.size() - overlap;
      chunk.erase(0, chunk.size() - overlap);
    }
    chunk.append(piece.data(), got);
    if (!look(std::string_view(chunk), offset)) return;
  }
}

Document::~Document() = default;

std::pair<std::int64_t, std::int64_t> Document::LineColumn(std::size_t offset) const {
  std::int64_t lines = 0;
  std::size_t line_start = 0;  // of the line holding `offset`
  std::size_t counted = 0;     // bytes looked at
  Walk(0, [&](std::string_view chunk, std::size_t at) {
    const std::size_t end = std::min(chunk.size(), offset > at ? offset - at : 0);
    for (std::size_t k = 0; k < end; ++k) {
      if (chunk[k] == '\n') {
        ++lines;
        line_start = at + k + 1;
      }
    }
    counted = at + end;
    return counted < offset && end == chunk.size();
  });
  offset = std::min(offset, counted);
  return {1 + lines, static_cast<std::int64_t>(offset - line_start + 1)};
}

std::size_t Document::ScanStartTags(std::string_view element, std::int64_t n,
                                    std::int64_t* seen) const {
  const std::string open = "<" + std::string(element);
  *seen = 0;
  std::size_t found = std::string_view::npos;
  std::size_t next_from = 0;  // the document's offset where the search goes on
  // Pieces overlap by the tag's length and one byte, so a tag cut by a piece's end is found
  // whole in the next.
  Walk(open.size() + 1, [&](std::string_view text, std::size_t at) {
    std::size_t pos = next_from > at ? next_from - at : 0;
    while ((pos = text.find(open, pos)) != std::string_view::npos) {
      const std::size_t after = pos + open.size();
      if (after >= text.size() && streamed_) break;  // the next piece tells
      const char next = after < text.size() ? text[after] : '\0';
      if (next == ' ' || next == '>' || next == '/' || next == '\t' || next == '\r' ||
          next == '\n') {
        if (++*seen == n) {
          found = at + pos;
          return false;
        }
      }
      pos = after;
    }
    next_from = at + (pos == std::string_view::npos
                          ? text.size() - std::min(text.size(), open.size())
                          : pos);
    return true;
  });
  return found;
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
