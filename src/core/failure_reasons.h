// The reasons a failure message may end with when the host sets "error_detail": what the server's
// SFTP status or the system's error says, in the words of the catalogue's hints. One table serves
// both sources, so a missing file reads the same whether the server or the local disk reports it.
// Self-contained, like core/messages.h, so the catalogue's data file can carry it.
#pragma once

#include <cstddef>

#include "core/messages.h"

namespace tarnwick {

enum class Reason : unsigned char {
  None,
  EndOfFile,
  NoSuchFile,
  PermissionDenied,
  Failure,
  BadMessage,
  NoConnection,
  ConnectionLost,
  OperationUnsupported,
  InvalidHandle,
  NoSuchPath,
  FileExists,
  WriteProtected,
  NoMedia,
  NoSpace,
  QuotaExceeded,
  UnknownPrincipal,
  LockConflict,
  DirectoryNotEmpty,
  NotADirectory,
  InvalidFileName,
  LinkLoop,
  // Only the system reports these.
  IsADirectory,
  NameTooLong,
  TooManyOpenFiles,
  InputOutput,
  ReadOnlyFileSystem,
  TimedOut,
};

struct ReasonEntry {
  Reason reason;
  const char* name;        // how the data file spells it
  const char* hint;        // the words in parentheses a message ends with
  const char* error_name;  // the POSIX errno name a binding gives it, or "" for none
};

inline constexpr ReasonEntry kReasons[] = {
    {Reason::None, "none", "", ""},
    {Reason::EndOfFile, "end_of_file", "(end of file)", ""},
    {Reason::NoSuchFile, "no_such_file", "(no such file)", "ENOENT"},
    {Reason::PermissionDenied, "permission_denied", "(permission denied)", "EACCES"},
    {Reason::Failure, "failure", "(failure)", ""},
    {Reason::BadMessage, "bad_message", "(bad message)", "EBADMSG"},
    {Reason::NoConnection, "no_connection", "(no connection)", "ENOTCONN"},
    {Reason::ConnectionLost, "connection_lost", "(connection lost)", "ECONNABORTED"},
    {Reason::OperationUnsupported, "operation_unsupported", "(operation unsupported)",
     "EOPNOTSUPP"},
    {Reason::InvalidHandle, "invalid_handle", "(invalid handle)", "EBADF"},
    {Reason::NoSuchPath, "no_such_path", "(no such path)", "ENOENT"},
    {Reason::FileExists, "file_exists", "(file already exists)", "EEXIST"},
    {Reason::WriteProtected, "write_protected", "(write protected)", "EROFS"},
    {Reason::NoMedia, "no_media", "(no media)", "ENOMEDIUM"},
    {Reason::NoSpace, "no_space", "(no space left)", "ENOSPC"},
    {Reason::QuotaExceeded, "quota_exceeded", "(quota exceeded)", "EDQUOT"},
    {Reason::UnknownPrincipal, "unknown_principal", "(unknown principal)", ""},
    {Reason::LockConflict, "lock_conflict", "(lock conflict)", ""},
    {Reason::DirectoryNotEmpty, "directory_not_empty", "(directory not empty)", "ENOTEMPTY"},
    {Reason::NotADirectory, "not_a_directory", "(not a directory)", "ENOTDIR"},
    {Reason::InvalidFileName, "invalid_file_name", "(invalid file name)", "EINVAL"},
    {Reason::LinkLoop, "link_loop", "(link loop)", "ELOOP"},
    {Reason::IsADirectory, "is_a_directory", "(is a directory)", "EISDIR"},
    {Reason::NameTooLong, "name_too_long", "(name too long)", "ENAMETOOLONG"},
    {Reason::TooManyOpenFiles, "too_many_open_files", "(too many open files)", "EMFILE"},
    {Reason::InputOutput, "input_output", "(input/output error)", "EIO"},
    {Reason::ReadOnlyFileSystem, "read_only_file_system", "(read-only file system)", "EROFS"},
    {Reason::TimedOut, "timed_out", "(timed out)", "ETIMEDOUT"},
};

constexpr const ReasonEntry& reason_entry(Reason reason) noexcept {
  return kReasons[static_cast<std::size_t>(reason)];
}

// The SFTP status codes libssh2 names (LIBSSH2_FX_*), by value: version 3's 0 to 8 and the later
// drafts' 9 to 21, which a server may send whatever version was agreed. 0 (OK) is no failure.
inline constexpr Reason kSftpStatusReasons[] = {
    Reason::None,
    Reason::EndOfFile,
    Reason::NoSuchFile,
    Reason::PermissionDenied,
    Reason::Failure,
    Reason::BadMessage,
    Reason::NoConnection,
    Reason::ConnectionLost,
    Reason::OperationUnsupported,
    Reason::InvalidHandle,
    Reason::NoSuchPath,
    Reason::FileExists,
    Reason::WriteProtected,
    Reason::NoMedia,
    Reason::NoSpace,
    Reason::QuotaExceeded,
    Reason::UnknownPrincipal,
    Reason::LockConflict,
    Reason::DirectoryNotEmpty,
    Reason::NotADirectory,
    Reason::InvalidFileName,
    Reason::LinkLoop,
};

// A status the table does not know gives no reason: its words would be a guess.
constexpr Reason reason_of_sftp_status(unsigned long status) noexcept {
  constexpr std::size_t known = sizeof kSftpStatusReasons / sizeof kSftpStatusReasons[0];
  return status < known ? kSftpStatusReasons[status] : Reason::None;
}

// A reason and where it came from: a message takes it only when that is where its reasons come
// from (the Detail of its catalogue entry).
struct FailureReason {
  MessageDetail source = MessageDetail::NoDetail;
  Reason reason = Reason::None;

  static constexpr FailureReason server_status(unsigned long status) noexcept {
    return {MessageDetail::ServerStatus, reason_of_sftp_status(status)};
  }
  static constexpr FailureReason system_error(Reason reason) noexcept {
    return {MessageDetail::SystemError, reason};
  }
};

constexpr bool table_is_sound() noexcept {
  for (std::size_t i = 0; i < sizeof kReasons / sizeof kReasons[0]; ++i) {
    if (static_cast<std::size_t>(kReasons[i].reason) != i) return false;
  }
  return true;
}
static_assert(table_is_sound(), "the reasons must be listed in the order of their enumerators");

}  // namespace tarnwick
