#include "logcore/LogRecord.h"

#include <algorithm>
#include <string_view>

namespace vozez::logrecord {

namespace {
// The first block read covers the closing tag of any file kept by the write
// path many times over; later blocks grow up to kMaxBlock.
constexpr std::int64_t kFirstBlock = 512;
constexpr std::int64_t kMaxBlock = 1 << 20;
}  // namespace

std::string XmlRecord(std::string_view name, std::string_view value) {
  std::string r;
  r.reserve(2 * name.size() + value.size() + 16 + kXmlClosing.size());
  r += "  <";
  r += name;
  r += '>';
  r += value;
  r += "\r\n  </";
  r += name;
  r += ">\r\n";
  r += kXmlClosing;
  return r;
}

XmlStart FindXmlRecordStart(std::int64_t size, std::size_t keep, const ReadAtFn& readAt) {
  XmlStart result;
  // The scan never looks at the first byte, so a file shorter than two bytes
  // has nothing to scan: the record goes after what is there.
  if (size < 2) {
    result.Offset = std::max<std::int64_t>(size, 0);
    return result;
  }
  std::string block;
  std::int64_t end = size;
  std::int64_t blockSize = kFirstBlock;
  std::int64_t found = 1;
  std::int64_t blockBegin = 1;
  while (end > 1) {
    blockBegin = std::max<std::int64_t>(1, end - blockSize);
    block.resize(static_cast<std::size_t>(end - blockBegin));
    readAt(blockBegin, block.data(), block.size());
    std::size_t lt = block.rfind('<');
    if (lt != std::string::npos) {
      found = blockBegin + static_cast<std::int64_t>(lt);
      break;
    }
    end = blockBegin;
    blockSize = std::min(blockSize * 2, kMaxBlock);
  }
  result.Offset = found;

  // The bytes that the record will overwrite, mostly still in the block.
  const std::int64_t keepEnd = std::min<std::int64_t>(size, found + static_cast<std::int64_t>(keep));
  if (keepEnd > found) {
    const std::int64_t blockEnd = blockBegin + static_cast<std::int64_t>(block.size());
    if (found >= blockBegin && keepEnd <= blockEnd) {
      result.Overwritten = block.substr(static_cast<std::size_t>(found - blockBegin),
                                        static_cast<std::size_t>(keepEnd - found));
    } else {
      result.Overwritten.resize(static_cast<std::size_t>(keepEnd - found));
      readAt(found, result.Overwritten.data(), result.Overwritten.size());
    }
  }
  return result;
}

std::int64_t FindLastRecordOpening(std::int64_t end, const ReadAtFn& readAt) {
  // ">\r\n  <" and a character other than '/': the end of a line closing a
  // tag, then a line opening a record.
  constexpr std::string_view kBreak = ">\r\n  <";
  const auto window = static_cast<std::int64_t>(kBreak.size()) + 1;
  std::string block;
  std::int64_t blockSize = kFirstBlock;
  // Each block overlaps the next (earlier) one by window - 1 bytes, so a
  // match across their border is seen in one of them.
  std::int64_t hi = end;
  while (hi >= window) {
    const std::int64_t lo = std::max<std::int64_t>(0, hi - blockSize);
    block.resize(static_cast<std::size_t>(hi - lo));
    readAt(lo, block.data(), block.size());
    for (std::size_t at = block.size() - static_cast<std::size_t>(window) + 1; at-- > 0;) {
      if (block.compare(at, kBreak.size(), kBreak) == 0 && block[at + kBreak.size()] != '/')
        return lo + static_cast<std::int64_t>(at) + 3;
    }
    if (lo == 0) break;
    hi = lo + window - 1;
    blockSize = std::min(blockSize * 2, kMaxBlock);
  }
  return -1;
}

}  // namespace vozez::logrecord
