/*
 * Implements the stream classes that move bytes between memory, strings and OS files. TStream
 * derives its size from Seek and turns short reads or writes into exceptions that carry LastError.
 * THandleStream passes each call to the platform file functions, keeping the latest read or write
 * error code. TFileStream first turns the mode bits into access and share settings, then opens the
 * handle. TMemoryStream and TStringStream share the byte-container helpers below, each keeping its
 * own position beside the data.
 */
#include "host/Streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/Classes.h"
#include "platform/Files.h"

namespace vozez {

VOZEZ_IMPLEMENT_CLASS(TStream, TObject)
VOZEZ_IMPLEMENT_CLASS(THandleStream, TStream)
VOZEZ_IMPLEMENT_CLASS(TFileStream, THandleStream)
VOZEZ_IMPLEMENT_CLASS(TMemoryStream, TStream)
VOZEZ_IMPLEMENT_CLASS(TStringStream, TStream)

namespace {

// Adds the platform's text for `error` after ". ". An error of 0 leaves the text as it is, so a
// short read at end of file with no OS error reports only the stream message.
String WithReason(String text, int error) {
  if (error != 0) text += ". " + platform::ErrorText(error);
  return text;
}

// Read, write, seek and resize over a contiguous byte container (a vector of
// bytes or a string) with a separate position; shared by the memory and
// string streams.
template <class Bytes>
std::int64_t ReadBytes(const Bytes& data, std::int64_t& position, void* buffer, std::int64_t count) {
  // Nothing is read for a non-positive count or for a position at or past the end, which Seek may
  // allow. Otherwise it copies min(count, size - position): with size 10, position 8 and count 5
  // it copies 2 bytes and leaves the position at 10.
  const auto size = static_cast<std::int64_t>(data.size());
  if (count <= 0 || position >= size) return 0;
  const std::int64_t n = std::min(count, size - position);
  std::memcpy(buffer, data.data() + position, static_cast<std::size_t>(n));
  position += n;
  return n;
}

// Bytes inside the current size are overwritten, not inserted. The container grows only when
// position + count passes its end, so writing 4 bytes at position 12 of a 10-byte container makes
// it 16 bytes.
template <class Bytes>
std::int64_t WriteBytes(Bytes& data, std::int64_t& position, const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  const auto end = static_cast<std::size_t>(position + count);
  if (end > data.size()) data.resize(end);  // a gap before `position` is zero-filled
  std::memcpy(data.data() + position, buffer, static_cast<std::size_t>(count));
  position += count;
  return count;
}

// The base is the start, the current position or `size`. Only a negative result is refused, so a
// seek past the end is allowed and a later write fills the gap.
std::int64_t SeekBytes(std::int64_t size, std::int64_t& position, std::int64_t offset, TSeekOrigin origin) {
  const std::int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? position : size;
  if (base + offset < 0) throw EStreamError("Invalid stream position");
  position = base + offset;
  return position;
}

// Shrinking pulls the position back to the new size; growing leaves it where it was.
template <class Bytes>
void ResizeBytes(Bytes& data, std::int64_t& position, std::int64_t size) {
  if (size < 0) throw EStreamError("Invalid stream size");
  data.resize(static_cast<std::size_t>(size));
  position = std::min(position, size);
}

// The reason given for an open refused by another open's share mode.
constexpr const char* kUsedByAnotherProcess =
    "The process cannot access the file because it is being used by another process";

// soEnd, and any value outside the enumeration, falls through to End.
platform::FileSeekOrigin ToPlatform(TSeekOrigin origin) {
  switch (origin) {
    case soBeginning: return platform::FileSeekOrigin::Begin;
    case soCurrent: return platform::FileSeekOrigin::Current;
    case soEnd: break;
  }
  return platform::FileSeekOrigin::End;
}

}  // namespace

// ---------------------------------------------------------------------------
// TStream

std::int64_t TStream::Size() {
  // Finds the size by seeking to the end and then restoring the caller's position, so the stream
  // must support Seek from all three origins.
  const std::int64_t pos = Seek(0, soCurrent);
  const std::int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

// Streams that can resize override this; the default refuses and names the class in the message.
void TStream::SetSize(std::int64_t) { throw EStreamError(ClassName() + " cannot change its size"); }

String TStream::ReadErrorText() const { return "Stream read error"; }
String TStream::WriteErrorText() const { return "Stream write error"; }
String TStream::SeekErrorText() const { return "Stream seek error"; }
String TStream::SizeErrorText() const { return "Stream size error"; }

// A read that delivers fewer than `count` bytes becomes EReadError. A zero or negative count does
// nothing.
void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  if (count > 0 && Read(buffer, count) != count) throw EReadError(WithReason(ReadErrorText(), LastError()));
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  if (count > 0 && Write(buffer, count) != count) throw EWriteError(WithReason(WriteErrorText(), LastError()));
}

// A count of 0 means the whole source: it is rewound and copied in full, so 150000 bytes go as two
// 64 KiB chunks and one of 18928. The buffer never exceeds one chunk. A short read or write throws
// partway, after the earlier chunks were already written.
std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  constexpr std::int64_t kChunk = 64 * 1024;
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min(count, kChunk)));
  std::int64_t left = count;
  while (left > 0) {
    const std::int64_t n = std::min(left, kChunk);
    source.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    left -= n;
  }
  return count;
}

// ---------------------------------------------------------------------------
// THandleStream

std::int64_t THandleStream::Read(void* buffer, std::int64_t count) {
  // The count actually transferred is returned even when the platform reports an error; the code
  // is kept in lastError_ for the error message.
  if (count <= 0) return 0;
  std::size_t done = 0;
  lastError_ = platform::FileRead(handle_, buffer, static_cast<std::size_t>(count), done);
  return static_cast<std::int64_t>(done);
}

std::int64_t THandleStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  std::size_t done = 0;
  lastError_ = platform::FileWrite(handle_, buffer, static_cast<std::size_t>(count), done);
  return static_cast<std::int64_t>(done);
}

// Unlike Read and Write, a failed seek throws at once.
std::int64_t THandleStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t pos = 0;
  if (int e = platform::FileSeek(handle_, offset, ToPlatform(origin), pos))
    throw EStreamError(WithReason(SeekErrorText(), e));
  return pos;
}

std::int64_t THandleStream::Size() {
  std::int64_t size = 0;
  if (int e = platform::FileGetSize(handle_, size)) throw EStreamError(WithReason(SizeErrorText(), e));
  return size;
}

// After the file is truncated, a position beyond the new end is pulled back to it.
void THandleStream::SetSize(std::int64_t size) {
  if (int e = platform::FileSetSize(handle_, size)) throw EStreamError(WithReason(SizeErrorText(), e));
  if (Position() > size) SetPosition(size);
}

// ---------------------------------------------------------------------------
// TFileStream

namespace {

// Opens `fileName` with `mode`; the platform's error code, or 0 with `handle` set.
int OpenWithMode(const String& fileName, std::uint16_t mode, std::uint32_t rights, platform::FileHandle& handle) {
  using namespace platform;
  // Reset first so that a failed open leaves the invalid handle.
  handle = kInvalidFileHandle;
  // fmCreate is tested as a whole mask. With it the access bits are ignored, and the file is
  // opened read-write, created or truncated.
  const bool create = (mode & fmCreate) == fmCreate;
  FileAccess access = FileAccess::ReadWrite;
  if (!create) {
    // The low two bits select the access. Any other value returns EINVAL before any OS call.
    switch (mode & 0x0003) {
      case fmOpenRead: access = FileAccess::Read; break;
      case fmOpenWrite: access = FileAccess::Write; break;
      case fmOpenReadWrite: access = FileAccess::ReadWrite; break;
      default: return EINVAL;
    }
  }
  // Bits 4 to 7 select how other opens may share the file.
  FileShare share = FileShare::Compat;
  switch (mode & 0x00F0) {
    case fmShareCompat: share = FileShare::Compat; break;
    case fmShareExclusive: share = FileShare::Exclusive; break;
    case fmShareDenyWrite: share = FileShare::DenyWrite; break;
    case fmShareDenyRead: share = FileShare::DenyRead; break;
    case fmShareDenyNone: share = FileShare::DenyNone; break;
    default: share = FileShare::Exclusive; break;  // unknown bits: the safe side
  }
  return FileOpen(fileName, access, share, create ? FileCreation::CreateAlways : FileCreation::OpenExisting, rights,
                  handle);
}

// RaiseOpenError always throws, so a failed open never returns. It picks a create or an open error
// by the same fmCreate test that the open used.
int OpenFileHandle(const String& fileName, std::uint16_t mode, std::uint32_t rights) {
  platform::FileHandle handle = platform::kInvalidFileHandle;
  const int e = OpenWithMode(fileName, mode, rights, handle);
  if (e == 0) return handle;
  TFileStream::RaiseOpenError(fileName, (mode & fmCreate) == fmCreate, e);
}

}  // namespace

void TFileStream::RaiseOpenError(const String& fileName, bool create, int error) {
  String text = (create ? "Cannot create file \"" : "Cannot open file \"") + fileName + "\"";
  // A sharing violation gets a fixed explanation, followed by the platform's own text in
  // parentheses; any other error just appends the platform text.
  text += platform::IsSharingViolation(error)
              ? ". " + String(kUsedByAnotherProcess) + " (" + platform::ErrorText(error) + ")"
              : WithReason("", error);
  if (create) throw EFCreateError(text);
  throw EFOpenError(text);
}

TFileStream::TFileStream(const String& fileName, std::uint16_t mode, std::uint32_t rights)
    : THandleStream(OpenFileHandle(fileName, mode, rights)), fileName_(fileName) {}

// Works without throwing: the code goes to `error` and null is returned. On success the new stream
// takes over the handle.
std::unique_ptr<TFileStream> TFileStream::TryOpen(const String& fileName, std::uint16_t mode, int& error,
                                                  std::uint32_t rights) {
  platform::FileHandle handle = platform::kInvalidFileHandle;
  error = OpenWithMode(fileName, mode, rights, handle);
  if (error != 0) return nullptr;
  return std::unique_ptr<TFileStream>(new TFileStream(AdoptHandle{}, fileName, handle));
}

TFileStream::~TFileStream() {
  if (handle_ >= 0) platform::FileClose(handle_);
}

String TFileStream::ReadErrorText() const { return "Stream read error on file \"" + fileName_ + "\""; }
String TFileStream::WriteErrorText() const { return "Stream write error on file \"" + fileName_ + "\""; }
String TFileStream::SeekErrorText() const { return "Stream seek error on file \"" + fileName_ + "\""; }
String TFileStream::SizeErrorText() const { return "Stream size error on file \"" + fileName_ + "\""; }

// ---------------------------------------------------------------------------
// TMemoryStream

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  return ReadBytes(data_, position_, buffer, count);
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  return WriteBytes(data_, position_, buffer, count);
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  return SeekBytes(Size(), position_, offset, origin);
}

void TMemoryStream::SetSize(std::int64_t size) { ResizeBytes(data_, position_, size); }

// Releases the storage as well as the contents.
void TMemoryStream::Clear() {
  data_.clear();
  data_.shrink_to_fit();
  position_ = 0;
}

// The whole source is copied whatever its position, because it is rewound first. This stream then
// stands at 0.
void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  const std::int64_t size = source.Size();
  SetSize(size);
  position_ = 0;
  if (size > 0) source.ReadBuffer(data_.data(), size);
}

// Writes all the data whatever the current position.
void TMemoryStream::SaveToStream(TStream& dest) { dest.WriteBuffer(data_.data(), Size()); }

void TMemoryStream::LoadFromFile(const String& fileName) {
  // Opens for reading while other opens are denied write access.
  TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(f);
}

void TMemoryStream::SaveToFile(const String& fileName) {
  // fmCreate truncates an existing file.
  TFileStream f(fileName, fmCreate);
  SaveToStream(f);
}

// ---------------------------------------------------------------------------
// TStringStream

std::int64_t TStringStream::Read(void* buffer, std::int64_t count) {
  return ReadBytes(data_, position_, buffer, count);
}

std::int64_t TStringStream::Write(const void* buffer, std::int64_t count) {
  return WriteBytes(data_, position_, buffer, count);
}

std::int64_t TStringStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  return SeekBytes(Size(), position_, offset, origin);
}

void TStringStream::SetSize(std::int64_t size) { ResizeBytes(data_, position_, size); }

// Reads at most the bytes left after the position: a count of 100 with 30 bytes left gives a
// 30-character string. A zero or negative count, or a position past the end, gives an empty
// string.
String TStringStream::ReadString(std::int64_t count) {
  String s(static_cast<std::size_t>(std::max<std::int64_t>(0, std::min(count, Size() - position_))), '\0');
  s.resize(static_cast<std::size_t>(Read(s.data(), static_cast<std::int64_t>(s.size()))));
  return s;
}

}  // namespace vozez
