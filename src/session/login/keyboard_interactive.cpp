#include "session/login/keyboard_interactive.h"

#include <cstring>

#include "session/login/wiping_allocator.h"

namespace tarnwick {

namespace {

constexpr const char kPasswordMethod[] = "password";
constexpr const char kKeyboardInteractiveMethod[] = "keyboard-interactive";

// methods is the server's comma-separated list.
bool lists_method(const char* methods, const char* method) noexcept {
  const std::size_t len = std::strlen(method);
  for (const char* p = methods; *p != '\0';) {
    const char* comma = std::strchr(p, ',');
    const std::size_t n = comma != nullptr ? static_cast<std::size_t>(comma - p) : std::strlen(p);
    if (n == len && std::strncmp(p, method, len) == 0) return true;
    if (comma == nullptr) break;
    p = comma + 1;
  }
  return false;
}

// What the prompt callback sees: it reaches it through the session's abstract pointer, the only
// user data libssh2 hands to the callback.
struct Conversation {
  const char* password;
  bool answered = false;      // the password has been given once
  bool refused = false;       // a round went without the password: the login cannot count
  bool needs_person = false;  // a question only a person can answer was asked
};

// One round of the server's questions. Rounds without a question (servers send them to finish)
// need no answer. The one question answered is a single hidden one, with the password, once: a
// repeated password question means the password was wrong. Any other round is refused, and from
// then on no round of this login is answered, so the password never follows a question that
// someone else should have answered.
LIBSSH2_USERAUTH_KBDINT_RESPONSE_FUNC(answer_round) {
  (void)name;
  (void)name_len;
  (void)instruction;
  (void)instruction_len;
  auto* conversation = static_cast<Conversation*>(*abstract);
  if (num_prompts == 0 || conversation->refused) return;
  const bool password_question = num_prompts == 1 && prompts[0].echo == 0;
  if (!password_question || conversation->answered) {
    conversation->refused = true;
    conversation->needs_person = !password_question;
    return;
  }
  const std::size_t len = std::strlen(conversation->password);
  // libssh2 frees the answer with the session's allocator, which is the wiping one.
  auto* text = static_cast<char*>(wiping_alloc(len + 1, nullptr));
  if (text == nullptr) {
    conversation->refused = true;
    return;
  }
  std::memcpy(text, conversation->password, len + 1);
  responses[0].text = text;
  responses[0].length = static_cast<unsigned int>(len);
  conversation->answered = true;
}

// Points the session's abstract pointer at the conversation for one login and puts the old value
// back on every way out.
class AbstractBinding {
 public:
  AbstractBinding(LIBSSH2_SESSION* session, Conversation* conversation) noexcept
      : slot_(libssh2_session_abstract(session)), saved_(*slot_) {
    *slot_ = conversation;
  }
  ~AbstractBinding() { *slot_ = saved_; }
  AbstractBinding(const AbstractBinding&) = delete;
  AbstractBinding& operator=(const AbstractBinding&) = delete;

 private:
  void** slot_;
  void* saved_;
};

}  // namespace

bool server_wants_keyboard_interactive(LIBSSH2_SESSION* session, const char* user) noexcept {
  const char* methods =
      libssh2_userauth_list(session, user, static_cast<unsigned int>(std::strlen(user)));
  return methods != nullptr && !lists_method(methods, kPasswordMethod) &&
         lists_method(methods, kKeyboardInteractiveMethod);
}

KeyboardInteractiveLogin keyboard_interactive_login(LIBSSH2_SESSION* session, const char* user,
                                                    const char* password) noexcept {
  Conversation conversation{password};
  int rc;
  {
    AbstractBinding binding(session, &conversation);
    rc = libssh2_userauth_keyboard_interactive_ex(
        session, user, static_cast<unsigned int>(std::strlen(user)), answer_round);
  }
  // A server that lets in a login whose questions went unanswered is not taken at its word.
  if (rc == 0 && !conversation.refused) return KeyboardInteractiveLogin::LoggedIn;
  return conversation.needs_person ? KeyboardInteractiveLogin::NeedsPerson
                                   : KeyboardInteractiveLogin::Refused;
}

}  // namespace tarnwick
