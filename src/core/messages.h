// The message catalogue (core/messages.def) as types: a message is named by its identifier, never
// written as a text, and the values passed with it are checked against its format when the call is
// compiled. Self-contained, so the command-line program can take the same catalogue.
#pragma once

#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string_view>
#include <type_traits>

namespace tarnwick {

enum class MessageKind : unsigned char {
#define TARNWICK_MESSAGE_KIND(kind, name) kind,
#define TARNWICK_MESSAGE(id, ...)
#include "core/messages.def"
};

// Where the reason of a failure may come from, for a message that can end with one (the
// "error_detail" key): the status the server answered an SFTP request with, the system's error for
// a local file or folder, or nowhere.
enum class MessageDetail : unsigned char { NoDetail, ServerStatus, SystemError };

inline constexpr const char* kMessageDetailNames[] = {"none", "server_status", "system_error"};

enum class MessageId : int {
#define TARNWICK_MESSAGE_KIND(kind, name)
#define TARNWICK_MESSAGE(id, ...) id,
#include "core/messages.def"
};

inline constexpr const char* kMessageKindNames[] = {
#define TARNWICK_MESSAGE_KIND(kind, name) name,
#define TARNWICK_MESSAGE(id, ...)
#include "core/messages.def"
};

// The most values one message takes.
inline constexpr std::size_t kMaxMessageArguments = 3;

struct MessageEntry {
  const char* id;
  MessageKind kind;
  MessageDetail detail;
  const char* format;
  const char* hint;  // "" or the parenthesised words that end the format
  std::array<const char*, kMaxMessageArguments> arguments;  // names in order, then null
};

inline constexpr MessageEntry kMessages[] = {
#define TARNWICK_MESSAGE_KIND(kind, name)
#define TARNWICK_MESSAGE(id, kind, detail, format, hint, ...) \
  {#id, MessageKind::kind, MessageDetail::detail, format, hint, {__VA_ARGS__}},
#include "core/messages.def"
};

constexpr const MessageEntry& message_entry(MessageId id) noexcept {
  return kMessages[static_cast<std::size_t>(id)];
}
constexpr const char* kind_name(MessageKind kind) noexcept {
  return kMessageKindNames[static_cast<std::size_t>(kind)];
}
constexpr const char* detail_name(MessageDetail detail) noexcept {
  return kMessageDetailNames[static_cast<std::size_t>(detail)];
}

// The conversions the catalogue's formats use, and the one type each takes.
enum class Conversion : unsigned char { Text, Int, LongLong, Size };

struct ConversionSpelling {
  std::string_view text;
  Conversion conversion;
};
inline constexpr ConversionSpelling kConversionSpellings[] = {{"%s", Conversion::Text},
                                                              {"%d", Conversion::Int},
                                                              {"%lld", Conversion::LongLong},
                                                              {"%zu", Conversion::Size}};

constexpr std::string_view conversion_text(Conversion conversion) noexcept {
  for (const auto& c : kConversionSpellings) {
    if (c.conversion == conversion) return c.text;
  }
  return {};
}

struct FormatPiece {
  std::string_view literal;  // the text before the conversion, or after the last one
  Conversion conversion;     // meaningless for the last piece
};

// A format split at its conversions: count + 1 pieces, valid false for any other conversion (or
// "%%", which no message needs) or for more than kMaxMessageArguments of them.
struct FormatPieces {
  bool valid = true;
  std::size_t count = 0;
  std::array<FormatPiece, kMaxMessageArguments + 1> pieces{};
};

constexpr FormatPieces split_format(std::string_view format) noexcept {
  FormatPieces split;
  std::size_t start = 0;
  for (std::size_t at = format.find('%'); at != std::string_view::npos;
       at = format.find('%', start)) {
    bool known = false;
    for (const auto& c : kConversionSpellings) {
      if (format.substr(at).starts_with(c.text) && split.count < kMaxMessageArguments) {
        split.pieces[split.count++] = {format.substr(start, at - start), c.conversion};
        start = at + c.text.size();
        known = true;
        break;
      }
    }
    if (!known) return {false};
  }
  split.pieces[split.count].literal = format.substr(start);
  return split;
}

template <typename Value>
constexpr bool fits(Conversion conversion) noexcept {
  switch (conversion) {
    case Conversion::Text:
      return std::is_convertible_v<Value, const char*> && !std::is_null_pointer_v<Value>;
    case Conversion::Int:
      return std::is_same_v<Value, int>;
    case Conversion::LongLong:
      return std::is_same_v<Value, long long>;
    case Conversion::Size:
      return std::is_same_v<Value, std::size_t>;
  }
  return false;
}

// True when message id takes exactly these values, in this order.
template <MessageId id, typename... Values>
constexpr bool message_takes() noexcept {
  constexpr FormatPieces split = split_format(message_entry(id).format);
  if (!split.valid || split.count != sizeof...(Values)) return false;
  [[maybe_unused]] std::size_t i = 0;
  return (fits<std::decay_t<Values>>(split.pieces[i++].conversion) && ...);
}

constexpr std::size_t argument_count(const MessageEntry& entry) noexcept {
  std::size_t count = 0;
  while (count < kMaxMessageArguments && entry.arguments[count] != nullptr) ++count;
  return count;
}

// Stops at the first byte that differs: the pairwise check below runs at compile time, where
// measuring both texts for every pair would spend the compiler's step limit.
constexpr bool same_text(const char* a, const char* b) noexcept {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

// Every entry names each value its format takes, its hint ends its format, and no two share a
// format (a host could not tell them apart).
constexpr bool catalogue_is_sound() noexcept {
  for (const MessageEntry& entry : kMessages) {
    for (const MessageEntry& other : kMessages) {
      if (&other != &entry && same_text(other.format, entry.format)) return false;
    }
    const FormatPieces split = split_format(entry.format);
    const std::string_view format = entry.format;
    const std::string_view hint = entry.hint;
    if (!split.valid || split.count != argument_count(entry)) return false;
    if (!hint.empty() && !(format.ends_with(hint) && format.size() > hint.size() &&
                           format[format.size() - hint.size() - 1] == ' ')) {
      return false;
    }
  }
  return true;
}
static_assert(catalogue_is_sound(), "a message of the catalogue is malformed");

// The identifier of one message, as a type: set_error(messages::kRemoteStat, path).
template <MessageId id>
struct Message {
  static constexpr MessageId kId = id;
};

namespace messages {
#define TARNWICK_MESSAGE_KIND(kind, name)
#define TARNWICK_MESSAGE(id, ...) inline constexpr Message<MessageId::id> k##id{};
#include "core/messages.def"
}  // namespace messages

// One of the messages that take Values, chosen at run time (the message of a transfer kind, say);
// a default one names no message.
template <typename... Values>
class AnyMessage {
 public:
  constexpr AnyMessage() noexcept = default;
  template <MessageId id>
  requires(message_takes<id, Values...>()) constexpr AnyMessage(Message<id>) noexcept
      : id_(id), named_(true) {}

  constexpr explicit operator bool() const noexcept { return named_; }
  constexpr MessageId id() const noexcept { return id_; }

 private:
  MessageId id_{};
  bool named_ = false;
};

// Formats the message with its values into out, cut to size, as the library writes it.
inline int format_message_values(char* out, std::size_t size, MessageId id,
                                 va_list values) noexcept {
  return std::vsnprintf(out, size, message_entry(id).format, values);
}
// Only for values checked against the message's format (format_message, set_error).
inline int format_message_checked(MessageId id, char* out, std::size_t size, ...) noexcept {
  va_list values;
  va_start(values, size);
  const int length = format_message_values(out, size, id, values);
  va_end(values);
  return length;
}
template <MessageId id, typename... Values>
int format_message(char* out, std::size_t size, Message<id>, Values... values) noexcept {
  static_assert(message_takes<id, Values...>(), "the message's format takes other values");
  return format_message_checked(id, out, size, values...);
}

}  // namespace tarnwick
