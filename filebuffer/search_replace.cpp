// search_replace.cpp - ZeltBinary::SearchAndReplace.
//
// Replaces every occurrence of a text inside BinData's existing capacity, in one pass
// from left to right; text that a replacement put in is never searched again. A
// same-length replacement works in place; otherwise one work buffer of the buffer's
// capacity is filled and copied back once, and BinData is untouched until the whole
// result is known to fit.
//
// Errors: -50 "Invalid allocation for self.binData" (logged), -51 "Insufficient Data
// allocated to self.binData" (logged), -52 "No more memory to perform replace",
// -55 "Could not allocate Memory".
#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

#include "filebuffer/zelt_binary.h"
#include "platform/files.h"

namespace zelt {

LONG ZeltBinary::SearchAndReplace(std::string_view p_Find, std::string_view p_Replace) {
  ZeltLock lock(*this);
  _ClearError();
  if (BinDataLen == 0 || BinData == nullptr) {
    _SetError(-50, "Invalid allocation for self.binData");
    Log("SearchAndReplace", ErrorStr);
    return Error;
  }
  const size_t max = static_cast<size_t>(BinDataCapacity);
  if (BinDataLen < 0 || static_cast<size_t>(BinDataLen) > max) {
    _SetError(-51, "Insufficient Data allocated to self.binData");
    Log("SearchAndReplace", ErrorStr);
    return Error;
  }
  if (p_Find.empty()) {
    ErrorStr = "Nothing to do";
    return 0;
  }
  const std::string_view text(BinData, static_cast<size_t>(BinDataLen));
  const std::boyer_moore_horspool_searcher searcher(p_Find.begin(), p_Find.end());
  auto find_from = [&](size_t from) {
    auto found = std::search(text.begin() + from, text.end(), searcher);
    return found == text.end() ? std::string_view::npos : static_cast<size_t>(found - text.begin());
  };

  if (p_Replace.size() == p_Find.size()) {
    for (size_t at = find_from(0); at != std::string_view::npos;
         at = find_from(at + p_Find.size())) {
      std::memcpy(BinData + at, p_Replace.data(), p_Replace.size());
    }
    return 0;
  }

  char* work = static_cast<char*>(rt::Allocate(max));
  if (work == nullptr) return _SetError(-55, "Could not allocate Memory");
  size_t used = 0;    // bytes of the result in `work`
  size_t copied = 0;  // bytes of the text already taken over
  for (size_t at = find_from(0); at != std::string_view::npos; at = find_from(at + p_Find.size())) {
    size_t grown = used + (at - copied) + p_Replace.size();
    if (grown + (text.size() - at - p_Find.size()) > max) {
      rt::Release(work);
      return _SetError(-52, "No more memory to perform replace");
    }
    std::memcpy(work + used, text.data() + copied, at - copied);
    used += at - copied;
    if (!p_Replace.empty()) std::memcpy(work + used, p_Replace.data(), p_Replace.size());
    used += p_Replace.size();
    copied = at + p_Find.size();
  }
  std::memcpy(work + used, text.data() + copied, text.size() - copied);
  used += text.size() - copied;
  std::memcpy(BinData, work, used);
  BinDataLen = static_cast<LONG>(used);
  rt::Release(work);
  return 0;
}

}  // namespace zelt
