// The one last-error channel: a 512-byte message buffer shared by the whole process.
#pragma once

#include <type_traits>

#include "core/capacities.h"
#include "core/failure_reasons.h"
#include "core/messages.h"

namespace tarnwick {

extern char g_error[kErrorCapacity];

// Which kept message a call writes besides g_error (see set_local_error).
enum class ErrorScope { Session, LocalListing };

// Formats a catalogue message with values that set_error has checked against its format. With
// error detail on, a reason from where the message's reasons come from ends it, in place of its
// hint.
void write_error(MessageId id, ErrorScope scope, FailureReason because, ...) noexcept;

// The "error_detail" switch of the most recent connect whose configuration parsed: whether
// messages end with the reason found for them. Off until a connect turns it on.
void publish_error_detail(bool on) noexcept;
bool error_detail_on() noexcept;

// Formats a message of the catalogue (core/messages.def) into g_error, cut to 511 bytes. Replaces
// the previous message; never logs. The values must be those the message's format takes.
template <MessageId id, typename... Values>
void set_error(Message<id>, Values... values) noexcept {
  static_assert(message_takes<id, Values...>(), "the message's format takes other values");
  write_error(id, ErrorScope::Session, FailureReason{}, values...);
}
template <typename... Values>
void set_error(AnyMessage<Values...> message, std::type_identity_t<Values>... values) noexcept {
  if (message) write_error(message.id(), ErrorScope::Session, FailureReason{}, values...);
}
// The same, with the reason found for the failure.
template <MessageId id, typename... Values>
void set_error(FailureReason because, Message<id>, Values... values) noexcept {
  static_assert(message_takes<id, Values...>(), "the message's format takes other values");
  write_error(id, ErrorScope::Session, because, values...);
}
template <typename... Values>
void set_error(FailureReason because, AnyMessage<Values...> message,
               std::type_identity_t<Values>... values) noexcept {
  if (message) write_error(message.id(), ErrorScope::Session, because, values...);
}
void clear_error() noexcept;

// The catalogue entry of the message g_error holds now (meaningless when g_error is empty), so a
// step that wraps a failure can keep its kind.
MessageId last_error_id() noexcept;

// The same for the local listing. The local listing runs beside the session's calls (on a host's
// user-interface thread, say, while a transfer runs), so each of the two kinds also keeps its
// message where the other kind can neither clear nor replace it.
template <MessageId id, typename... Values>
void set_local_error(Message<id>, Values... values) noexcept {
  static_assert(message_takes<id, Values...>(), "the message's format takes other values");
  write_error(id, ErrorScope::LocalListing, FailureReason{}, values...);
}
template <MessageId id, typename... Values>
void set_local_error(FailureReason because, Message<id>, Values... values) noexcept {
  static_assert(message_takes<id, Values...>(), "the message's format takes other values");
  write_error(id, ErrorScope::LocalListing, because, values...);
}
void clear_local_error() noexcept;

struct KeptErrors {
  char session[kErrorCapacity];        // of the most recent call other than the local listing
  char local_listing[kErrorCapacity];  // of the most recent local listing
};

// Whole copies of both, each "" once a call of its kind has started since the last failure.
void read_kept_errors(KeptErrors& out) noexcept;

}  // namespace tarnwick
