// Streams: sequential and random access to bytes in files, memory and
// strings.
//
// A stream is used by one thread at a time. File streams open files with the
// framework's open modes, a combination of one access and one share mode:
//
//   TFileStream log("app.log", fmOpenReadWrite | fmShareDenyWrite);
//
// `fmCreate` creates the file or empties an existing one and opens it for
// reading and writing; it may be combined with a share mode. Share modes hold
// between processes and between streams of one process alike (see
// platform/Files.h for the full rule): while one stream holds a file with
// fmShareDenyWrite, any other attempt to open it for writing, in this process
// or another, fails at once with EFOpenError. `fmShareCompat` (no share bits)
// is as strict as `fmShareExclusive`.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/SysUtils.h"
#include "host/System.h"

namespace vozez {

/// Creates the file, or empties an existing one, and opens it read-write.
constexpr std::uint16_t fmCreate = 0xFF00;
constexpr std::uint16_t fmOpenRead = 0x0000, fmOpenWrite = 0x0001, fmOpenReadWrite = 0x0002;
constexpr std::uint16_t fmShareCompat = 0x0000, fmShareExclusive = 0x0010, fmShareDenyWrite = 0x0020,
                        fmShareDenyRead = 0x0030, fmShareDenyNone = 0x0040;

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

/// The abstract stream. Descendants implement Read, Write and Seek; the
/// buffer operations below raise on short transfers.
class TStream : public TObject {
  VOZEZ_CLASS(TStream, TObject)
 public:
  /// Reads up to `count` bytes; returns how many were read, 0 at the end.
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  /// Writes up to `count` bytes; returns how many were written (fewer on
  /// failure; see ReadBuffer/WriteBuffer for the raising forms).
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  /// Moves the position; returns the new position.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

  std::int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(std::int64_t position) { Seek(position, soBeginning); }
  /// The size in bytes. The position is unchanged.
  virtual std::int64_t Size();
  /// Cuts or extends the stream; the position is kept within the new size.
  virtual void SetSize(std::int64_t size);

  /// Reads exactly `count` bytes or raises EReadError.
  void ReadBuffer(void* buffer, std::int64_t count);
  /// Writes exactly `count` bytes or raises EWriteError with the reason.
  void WriteBuffer(const void* buffer, std::int64_t count);
  /// Copies `count` bytes from the position of `source`; with 0, the whole
  /// of `source` from its start. Returns the number of bytes copied; raises
  /// EReadError/EWriteError when short.
  std::int64_t CopyFrom(TStream& source, std::int64_t count);

 protected:
  /// The OS error code of the last failed Read or Write, 0 when none is
  /// known. Used by the raising forms to give the reason.
  virtual int LastError() const { return 0; }
  /// Text that names what failed, for error messages ("Stream write error").
  virtual String ReadErrorText() const;
  virtual String WriteErrorText() const;
  /// The same for positioning and sizing ("Stream seek error").
  virtual String SeekErrorText() const;
  virtual String SizeErrorText() const;
};

/// A stream over an open file handle that it does not own.
class THandleStream : public TStream {
  VOZEZ_CLASS(THandleStream, TStream)
 public:
  explicit THandleStream(int handle) : handle_(handle) {}
  int Handle() const { return handle_; }

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  /// Raises EStreamError with the reason when the system refuses the move.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override;
  /// Raises EStreamError with the reason on failure.
  void SetSize(std::int64_t size) override;

 protected:
  int LastError() const override { return lastError_; }
  int handle_;
  int lastError_ = 0;
};

/// A stream over a named file, opened by the constructor and closed by the
/// destructor.
class TFileStream : public THandleStream {
  VOZEZ_CLASS(TFileStream, THandleStream)
 public:
  /// Opens or creates `fileName` with `mode` (an access or fmCreate, or'ed
  /// with a share mode). `rights` are the permission bits of a created file.
  /// Raises EFCreateError ('Cannot create file "name". reason') for fmCreate
  /// and EFOpenError ('Cannot open file "name". reason') otherwise; an open
  /// refused by another open's share mode gives the reason "The process
  /// cannot access the file because it is being used by another process".
  /// Errors of later operations name the file too ('Stream seek error on
  /// file "name". Illegal seek' for a pipe).
  TFileStream(const String& fileName, std::uint16_t mode, std::uint32_t rights = 0666);
  /// Opens `fileName` as the constructor does, but reports a failure as the
  /// platform's error code in `error` (0 on success) and null, without
  /// raising: for callers to whom a missing file is an ordinary case. An
  /// invalid mode gives EINVAL.
  static std::unique_ptr<TFileStream> TryOpen(const String& fileName, std::uint16_t mode, int& error,
                                              std::uint32_t rights = 0666);
  /// Raises what the constructor raises for an open (or, with `create`, a
  /// creation) of `fileName` that failed with the platform's `error`.
  [[noreturn]] static void RaiseOpenError(const String& fileName, bool create, int error);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  const String& FileName() const { return fileName_; }

 protected:
  String ReadErrorText() const override;
  String WriteErrorText() const override;
  String SeekErrorText() const override;
  String SizeErrorText() const override;

 private:
  struct AdoptHandle {};
  TFileStream(AdoptHandle, const String& fileName, int handle) : THandleStream(handle), fileName_(fileName) {}
  String fileName_;
};

/// A stream in memory that grows as it is written.
class TMemoryStream : public TStream {
  VOZEZ_CLASS(TMemoryStream, TStream)
 public:
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  /// Positions beyond the end are allowed; a later write fills the gap with
  /// zero bytes. A negative position raises EStreamError.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }
  void SetSize(std::int64_t size) override;

  /// The bytes; valid until the next write or size change.
  const void* Memory() const { return data_.data(); }
  /// Empties the stream.
  void Clear();
  void LoadFromStream(TStream& source);
  void SaveToStream(TStream& dest);
  void LoadFromFile(const String& fileName);
  void SaveToFile(const String& fileName);

 private:
  std::vector<std::uint8_t> data_;
  std::int64_t position_ = 0;
};

/// A stream over a string of bytes.
class TStringStream : public TStream {
  VOZEZ_CLASS(TStringStream, TStream)
 public:
  explicit TStringStream(String s = {}) : data_(std::move(s)) {}
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }
  void SetSize(std::int64_t size) override;

  const String& DataString() const { return data_; }
  /// Reads up to `count` bytes from the position as a string.
  String ReadString(std::int64_t count);
  /// Writes `s` at the position.
  void WriteString(const String& s) { WriteBuffer(s.data(), static_cast<std::int64_t>(s.size())); }

 private:
  String data_;
  std::int64_t position_ = 0;
};

}  // namespace vozez
