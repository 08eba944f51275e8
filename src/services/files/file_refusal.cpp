// SPDX-License-Identifier: MIT
#include "services/files/file_refusal.h"

#include <array>
#include <cerrno>
#include <cstddef>

#include "services/base/stop_request.h"
#include "services/failures/failure_numbers.h"
#include "services/failures/failure_transfer.h"

namespace subforge {
namespace {

using namespace failure;

struct Row {
  int error;
  std::array<int, 5> failures;  // by FileOperation
};

// A lock or sharing conflict and a write-protected medium are "Permission
// denied"; a refusal of access is "Path/File access error". Opening for
// writing or appending fails with "Too many files" when the directory or the
// disk has no room for a new entry; a buffer write that finds the disk full
// or over the file-size limit fails with "Disk full". ENOENT on opening for
// reading becomes "Path not found" instead of "File not found" when the
// current directory itself is gone (see TextFile::open). An open that finds a
// device without its device, a socket, or a FIFO that no one reads (ENXIO,
// ENODEV) has met a file that is not a regular file: "Path/File access
// error", as for every such file; so has a search for the write point that
// meets a FIFO, a socket or a terminal, which cannot seek (ESPIPE). ELOOP
// means more links in a row than a name may pass through.
// clang-format off
constexpr Row kRows[] = {
    //               opening for                                                 the buffer's
    // errno          reading               writing               appending             write                 reading
    {ENOENT,        {kFileNotFound,        kPathNotFound,        kPathNotFound,        kPathFileAccessError, kPathFileAccessError}},
    {ENOTDIR,       {kPathNotFound,        kPathNotFound,        kPathNotFound,        kPathFileAccessError, kPathFileAccessError}},
    {ENAMETOOLONG,  {kBadFileName,         kBadFileName,         kBadFileName,         kPathFileAccessError, kPathFileAccessError}},
    {EACCES,        {kPathFileAccessError, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError}},
    {EPERM,         {kPathFileAccessError, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError}},
    {EISDIR,        {kPathFileAccessError, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError}},
    {ELOOP,         {kPathFileAccessError, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError}},
    {EEXIST,        {kPathFileAccessError, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError}},
    {EROFS,         {kPermissionDenied,    kPermissionDenied,    kPermissionDenied,    kPermissionDenied,    kPermissionDenied}},
    {EAGAIN,        {kPermissionDenied,    kPermissionDenied,    kPermissionDenied,    kPermissionDenied,    kPermissionDenied}},
    {EWOULDBLOCK,   {kPermissionDenied,    kPermissionDenied,    kPermissionDenied,    kPermissionDenied,    kPermissionDenied}},
    {EBUSY,         {kPermissionDenied,    kPermissionDenied,    kPermissionDenied,    kPermissionDenied,    kPermissionDenied}},
    {ETXTBSY,       {kPermissionDenied,    kPermissionDenied,    kPermissionDenied,    kPermissionDenied,    kPermissionDenied}},
    {EMFILE,        {kTooManyFiles,        kTooManyFiles,        kTooManyFiles,        kPathFileAccessError, kPathFileAccessError}},
    {ENFILE,        {kTooManyFiles,        kTooManyFiles,        kTooManyFiles,        kPathFileAccessError, kPathFileAccessError}},
    {ENOSPC,        {kFileNotFound,        kTooManyFiles,        kTooManyFiles,        kDiskFull,            kPathFileAccessError}},
    {EDQUOT,        {kFileNotFound,        kTooManyFiles,        kTooManyFiles,        kDiskFull,            kPathFileAccessError}},
    {EFBIG,         {kFileNotFound,        kTooManyFiles,        kPathFileAccessError, kDiskFull,            kPathFileAccessError}},
    {EIO,           {kDeviceIoError,       kDeviceIoError,       kDeviceIoError,       kDeviceIoError,       kDeviceIoError}},
    {ESPIPE,        {kPathFileAccessError, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError, kPathFileAccessError}},
    {ENXIO,         {kPathFileAccessError, kPathFileAccessError, kPathFileAccessError, kDeviceUnavailable,   kDeviceUnavailable}},
    {ENODEV,        {kPathFileAccessError, kPathFileAccessError, kPathFileAccessError, kDeviceUnavailable,   kDeviceUnavailable}},
    {ENOMEDIUM,     {kDiskNotReady,        kDiskNotReady,        kDiskNotReady,        kDiskNotReady,        kDiskNotReady}},
    {EMEDIUMTYPE,   {kDiskMediaError,      kDiskMediaError,      kDiskMediaError,      kDiskMediaError,      kDiskMediaError}},
    {ETIMEDOUT,     {kDeviceTimeout,       kDeviceTimeout,       kDeviceTimeout,       kDeviceTimeout,       kDeviceTimeout}},
    {ENOMEM,        {kOutOfMemory,         kOutOfMemory,         kOutOfMemory,         kOutOfMemory,         kOutOfMemory}},
};
// clang-format on

// Every other refusal.
constexpr Row kOtherRow = {0,
                           {kFileNotFound, kTooManyFiles, kPathFileAccessError,
                            kPathFileAccessError, kPathFileAccessError}};

}  // namespace

int failureFor(FileOperation operation, int error) {
  if (error == EINTR) StopRequest::actOn();
  const Row* row = &kOtherRow;
  for (const Row& candidate : kRows) {
    if (candidate.error == error) {
      row = &candidate;
      break;
    }
  }
  return row->failures[static_cast<std::size_t>(operation)];
}

const char* attemptOf(FileOperation operation) {
  switch (operation) {
    case FileOperation::OpenReading:
      return "cannot open for reading";
    case FileOperation::OpenWriting:
      return "cannot open for writing";
    case FileOperation::OpenAppending:
      return "cannot open for appending";
    case FileOperation::WriteBuffer:
      return "cannot write";
    case FileOperation::Read:
      return "cannot read";
  }
  return "cannot open";
}

FileRefusal FileRefusal::ofError(FileOperation operation, int error, std::string_view file,
                                 const char* attempt) {
  const int number = failureFor(operation, error);
  return {number, FailureCause::ofError(file, attempt ? attempt : attemptOf(operation), error)};
}

FileRefusal FileRefusal::ofError(int number, int error, std::string_view file,
                                 const char* attempt) noexcept {
  return {number, FailureCause::ofError(file, attempt, error)};
}

FileRefusal FileRefusal::of(int number, std::string_view file, const char* reason,
                            const char* attempt) noexcept {
  return {number, FailureCause::refusal(file, reason, attempt)};
}

FileRefusal FileRefusal::of(int number) noexcept {
  return {number, FailureCause{}};
}

void FileRefusal::raise() const {
  if (cause_.known())
    FailureTransfer::raise(number_, cause_);
  else
    FailureTransfer::raise(number_);
}

}  // namespace subforge
