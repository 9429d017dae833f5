// Read-only views of the server's file system: a directory listing, the status of one path and
// the canonical form of a path.
#include <libssh2.h>
#include <libssh2_sftp.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/capacities.h"
#include "core/error.h"
#include "core/formats.h"
#include "core/json.h"
#include "core/locks.h"
#include "core/log.h"
#include "core/state.h"
#include "core/file_entry.h"
#include "core/path_args.h"
#include "remote/remote.h"
#include "session/session_lock.h"

namespace tarnwick {

namespace {

constexpr const char kCurrentDirectory[] = ".";

void put_text(char* buffer, std::size_t capacity, const char* text) noexcept {
  std::snprintf(buffer, capacity, "%s", text);
}

// libssh2 clears the record before decoding a reply, so fields the server left out read as 0;
// the flags are deliberately not consulted.
FileEntryValues entry_values(const LIBSSH2_SFTP_ATTRIBUTES& attrs) noexcept {
  return FileEntryValues{attrs.permissions, static_cast<int64_t>(attrs.filesize),
                         static_cast<int64_t>(attrs.mtime), static_cast<uint32_t>(attrs.uid),
                         static_cast<uint32_t>(attrs.gid)};
}

// An open remote directory, closed when the scope ends: within the calls of the frame, so before
// the session lock is given up. The close result tells nothing the caller could act on.
class RemoteDirectory {
 public:
  RemoteDirectory(SessionLock& session, const char* path) noexcept
      : session_(session), handle_(session.request<LIBSSH2_SFTP_HANDLE*>(nullptr, [&] {
          return libssh2_sftp_open_ex(session.sftp(), path, sftp_length(path), 0, 0,
                                      LIBSSH2_SFTP_OPENDIR);
        })) {
    if (handle_ == nullptr) refusal_ = session.sftp_failure();
  }
  ~RemoteDirectory() {
    if (handle_ != nullptr) libssh2_sftp_close_handle(handle_);
  }
  RemoteDirectory(const RemoteDirectory&) = delete;
  RemoteDirectory& operator=(const RemoteDirectory&) = delete;

  bool is_open() const noexcept { return handle_ != nullptr; }
  // Why the server would not open it.
  FailureReason refusal() const noexcept { return refusal_; }

  // What reading the directory came to.
  struct Reading {
    int entries = 0;           // read, including those left out for lack of room
    bool ended_early = false;  // a read error ended it before the end of the directory
    FailureReason because;     // the server's reason for that error
  };

  // Reads every entry but "." into the array. A read error ends the listing like the end of the
  // directory: what was gathered is still a complete answer, unless the host asked for strict
  // listings, to which a cut listing must not pass for a whole one.
  Reading read_into(JsonArrayBuilder& array) noexcept {
    char name[kRemoteNameBuffer];
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    Reading reading;
    for (;;) {
      const int name_length =
          libssh2_sftp_readdir_ex(handle_, name, kRemoteNameOffer, nullptr, 0, &attrs);
      if (name_length == LIBSSH2_ERROR_BUFFER_TOO_SMALL) {
        // libssh2 has read past the entry: it names a file, too long to show.
        ++reading.entries;
        continue;
      }
      if (name_length < 0) {
        // Noted before the handle is closed, so a lost session sends no close.
        session_.note_failure();
        reading.ended_early = true;
        reading.because = session_.sftp_failure();
        break;
      }
      if (name_length == 0) break;
      const std::string_view entry_name(name, static_cast<std::size_t>(name_length));
      // No file name holds a NUL; shown cut there, it would name another file (".\0x" would
      // pass for "."). Such an entry names nothing the host could ask for; a strict listing
      // counts it among those left out, so the count tells the host the array is not all.
      if (entry_name.find('\0') != std::string_view::npos) {
        if (session_.strict_listing()) ++reading.entries;
        continue;
      }
      if (entry_name == kCurrentDirectory) continue;
      name[name_length] = '\0';
      append_file_entry(array, name, entry_values(attrs));
      ++reading.entries;
    }
    return reading;
  }

 private:
  SessionLock& session_;
  LIBSSH2_SFTP_HANDLE* handle_;
  FailureReason refusal_;
};

// A request's result, and the server's reason when it failed.
struct RequestAnswer {
  int rc;
  FailureReason because;
};

RequestAnswer answer_of(const SessionLock& session, int rc) noexcept {
  return {rc, rc != 0 ? session.sftp_failure() : FailureReason{}};
}

// What a listing in pages keeps between its calls, besides the open folder (PagedListing): the
// path it lists, and the entry read but left for the next page because it did not fit. Touched
// only under the session lock; never freed, so nothing of it runs at exit.
struct PageState {
  std::string path;
  bool held = false;
  char held_name[kRemoteNameBuffer];
  LIBSSH2_SFTP_ATTRIBUTES held_attrs;
};

// Made by the first listing in pages, under the session lock (so with no guard of its own).
PageState* g_page_state = nullptr;

PageState& page_state() noexcept {
  if (g_page_state == nullptr) g_page_state = new PageState;
  return *g_page_state;
}

// One page of a listing in pages ("list_pages"): the entries that fit, from where the last page of
// the same path stopped; the empty page ends it. Returns false when the folder cannot be opened.
// reading.ended_early: the server broke the listing off, which a strict listing reports instead of
// the page; refusal: why the folder did not open.
bool list_page(SessionLock& session, const char* directory, JsonArrayBuilder& array,
               RemoteDirectory::Reading& reading, FailureReason& refusal) noexcept {
  PagedListing& paged = session.paged_listing();
  PageState& state = page_state();
  if (!paged.pending || state.path != directory) {
    if (paged.handle != nullptr) libssh2_sftp_close_handle(paged.handle);
    paged = PagedListing{};
    state.held = false;
    paged.handle = session.request<LIBSSH2_SFTP_HANDLE*>(nullptr, [&] {
      return libssh2_sftp_open_ex(session.sftp(), directory, sftp_length(directory), 0, 0,
                                  LIBSSH2_SFTP_OPENDIR);
    });
    if (paged.handle == nullptr) {
      refusal = session.sftp_failure();
      return false;
    }
    state.path = directory;
  }
  int& entries = reading.entries;
  entries = 0;
  if (state.held) {
    // First in an empty array, it always fits.
    append_file_entry(array, state.held_name, entry_values(state.held_attrs));
    state.held = false;
    ++entries;
  }
  char name[kRemoteNameBuffer];
  while (paged.handle != nullptr) {
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    const int length =
        libssh2_sftp_readdir_ex(paged.handle, name, kRemoteNameOffer, nullptr, 0, &attrs);
    if (length == LIBSSH2_ERROR_BUFFER_TOO_SMALL) continue;  // names no file the host could ask for
    if (length <= 0) {
      if (length < 0) {
        session.note_failure();
        reading.ended_early = true;
        reading.because = session.sftp_failure();
      }
      libssh2_sftp_close_handle(paged.handle);
      paged.handle = nullptr;
      break;
    }
    const std::string_view entry_name(name, static_cast<std::size_t>(length));
    if (entry_name.find('\0') != std::string_view::npos || entry_name == kCurrentDirectory)
      continue;
    name[length] = '\0';
    if (!append_file_entry(array, name, entry_values(attrs))) {
      std::memcpy(state.held_name, name, static_cast<std::size_t>(length) + 1);
      state.held_attrs = attrs;
      state.held = true;
      break;
    }
    ++entries;
  }
  // A page with entries is followed by another, the last one empty; the empty one ends it.
  paged.pending = entries > 0;
  paged.kept = paged.pending;
  if (!paged.pending && paged.handle != nullptr) {
    libssh2_sftp_close_handle(paged.handle);
    paged.handle = nullptr;
  }
  return true;
}

}  // namespace

const char* remote_list_dir(const char* path) noexcept {
  const char* directory = is_missing(path) ? kCurrentDirectory : path;
  g_json[0] = '\0';
  const auto empty = [] {
    put_text(g_json, kJsonCapacity, formats::kEmptyArray);
    return g_json;
  };
  struct Listing {
    bool opened = false;
    bool strict = false;
    FailureReason refusal;  // when not opened
    RemoteDirectory::Reading reading;
  };
  return remote_call(
      NeededHandle::Sftp, empty, no_argument_check,
      [&](SessionLock& session) {
        Listing listing;
        if (session.trees().list_pages) {
          JsonArrayBuilder array(g_json);
          listing.opened = list_page(session, directory, array, listing.reading, listing.refusal);
          array.close();
          listing.strict = session.strict_listing();
          // A listing cut short ends here: the next call starts it afresh.
          if (listing.strict && listing.reading.ended_early)
            session.paged_listing().pending = false;
          return listing;
        }
        RemoteDirectory remote(session, directory);
        listing.opened = remote.is_open();
        if (!listing.opened) {
          listing.refusal = remote.refusal();
          return listing;
        }
        listing.strict = session.strict_listing();
        JsonArrayBuilder array(g_json);
        listing.reading = remote.read_into(array);
        array.close();
        return listing;
      },
      [&](const Listing& listing) {
        if (!listing.opened) {
          set_error(listing.refusal, messages::kRemoteDirectoryUnopened, directory);
          return empty();
        }
        if (listing.strict && listing.reading.ended_early) {
          set_error(listing.reading.because, messages::kRemoteDirectoryCut, directory);
          return empty();
        }
        log_add(formats::kLogList, directory, listing.reading.entries);
        return g_json;
      });
}

const char* remote_stat(const char* path) noexcept {
  put_text(g_json2, kJsonCapacity, formats::kEmptyObject);
  LIBSSH2_SFTP_ATTRIBUTES attrs{};
  return remote_call(
      NeededHandle::Sftp, [] { return g_json2; },
      [&] { return is_missing(path) ? AnyMessage<>(messages::kPathRequired) : AnyMessage<>(); },
      [&](SessionLock& session) {
        // STAT, not LSTAT: a link is described by what it points to.
        return answer_of(session, session.request(kRequestRefused, [&] {
          return libssh2_sftp_stat_ex(session.sftp(), path, sftp_length(path), LIBSSH2_SFTP_STAT,
                                      &attrs);
        }));
      },
      [&](const RequestAnswer& answer) {
        if (answer.rc != 0) {
          set_error(answer.because, messages::kRemoteStat, path);
        } else {
          write_file_entry_object(g_json2, path, entry_values(attrs));
        }
        return g_json2;
      });
}

const char* remote_realpath(const char* path) noexcept {
  g_path[0] = '\0';
  // An empty path resolves "." like a missing one, but a message names what the caller passed.
  const char* to_resolve = is_missing(path) ? kCurrentDirectory : path;
  const char* to_name = path == nullptr ? kCurrentDirectory : path;
  char target[kRemoteNameBuffer];
  return remote_call(
      NeededHandle::Sftp, [] { return g_path; }, no_argument_check,
      [&](SessionLock& session) {
        const int length = session.request(kRequestRefused, [&] {
          return libssh2_sftp_symlink_ex(session.sftp(), to_resolve, sftp_length(to_resolve),
                                         target, kRemoteNameOffer, LIBSSH2_SFTP_REALPATH);
        });
        return RequestAnswer{length, length <= 0 ? session.sftp_failure() : FailureReason{}};
      },
      [&](const RequestAnswer& answer) {
        if (answer.rc <= 0) {
          set_error(answer.because, messages::kRemoteResolve, to_name);
        } else {
          target[answer.rc] = '\0';
          put_text(g_path, kPathCapacity, target);
        }
        return g_path;
      });
}

}  // namespace tarnwick
