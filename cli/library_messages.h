// The library's own messages, from the catalogue it is built with (src/core/messages.def): the
// program compares with them and never spells one out, so a reworded message changes both.
#pragma once

#include <string>

#include "core/capacities.h"
#include "core/messages.h"

namespace cli {

// The text the library leaves for message with these values, cut as the library cuts it.
template <tarnwick::MessageId id, typename... Values>
std::string library_message(tarnwick::Message<id> message, Values... values) {
  char text[tarnwick::kErrorCapacity];
  tarnwick::format_message(text, sizeof text, message, values...);
  return text;
}

// The text message starts with, before its first value.
template <tarnwick::MessageId id>
std::string library_message_start(tarnwick::Message<id>) {
  return std::string(tarnwick::split_format(tarnwick::message_entry(id).format).pieces[0].literal);
}

}  // namespace cli
