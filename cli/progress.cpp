// progress.cpp - the progress line.
#include "cli/progress.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/access.h"

namespace cli {

namespace {

// Units are decimal, not powers of two: 1500000 gives "1.5 MB" and 2500000000 gives "2.50 GB".
std::string Bytes(double bytes) {
  char text[32];
  if (bytes >= 1e9) {
    std::snprintf(text, sizeof text, "%.2f GB", bytes / 1e9);
  } else if (bytes >= 1e6) {
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.0f kB", bytes / 1e3);
  }
  return text;
}

}  // namespace

Progress::Progress(bool enabled, std::int64_t total_bytes, std::int64_t total_records)
    : enabled_(enabled),
      total_bytes_(total_bytes),
      total_records_(total_records),
      start_(std::chrono::steady_clock::now()),
      last_(start_ - std::chrono::seconds(1)) {}  // the first update shows at once

// Harmless after an explicit Finish, which clears shown_ and so makes a second call do nothing.
Progress::~Progress() { Finish(); }

bool Progress::StandardErrorIsTerminal() {
  return platform::StandardErrorIsTerminal();
}

void Progress::Update(std::int64_t records) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // Calls that come too soon return before any formatting, so a caller may report every record.
  if (now - last_ < std::chrono::milliseconds(250)) return;
  last_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(records) / seconds : 0;
  std::string line = "\r";
  if (total_records_ > 0) {
    // The bytes done are estimated from the share of records: 250 of 1000 records in 8 MB show as
    // "2.0 MB of 8.0 MB". The cap holds when more records come than announced.
    const double done = std::min(1.0, static_cast<double>(records) / total_records_);
    line += Bytes(done * static_cast<double>(total_bytes_)) + " of " +
            Bytes(static_cast<double>(total_bytes_)) + ", ";
  }
  line += std::to_string(records) + " records, " + std::to_string(static_cast<long>(rate)) +
          " records/s";
  if (total_records_ > 0 && rate > 0) {
    // 3000 records left at 40 a second are 75 seconds, shown as "1:15 left". A negative remainder
    // is shown as 0:00.
    const long left = static_cast<long>(static_cast<double>(total_records_ - records) / rate);
    char text[32];
    std::snprintf(text, sizeof text, ", %ld:%02ld left", std::max(0L, left) / 60,
                  std::max(0L, left) % 60);
    line += text;
  }
  // Erases what a longer earlier line left behind; without a line feed, the next "\r" overwrites
  // the same row.
  line += "\x1b[K";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  shown_ = true;
}

void Progress::Finish() {
  if (!shown_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace cli
