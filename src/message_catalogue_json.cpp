// Writes the message catalogue (core/messages.def) as JSON, for the hosts that cannot include it:
// the bindings classify failures with it and the reference lists it. Run by the build, on the
// build machine.
//
//   tarnwick_message_catalogue OUTPUT.json
//
// {"kinds":["not_connected",...],"messages":[{"id":"RemoteStat","kind":"remote_path",
//  "format":"cannot stat '%s'","hint":"","pieces":["cannot stat '","'"],
//  "arguments":[{"name":"path","type":"text","conversion":"%s"}],"detail":"server_status"},...],
//  "reasons":[{"name":"no_such_file","hint":"(no such file)","errno":"ENOENT"},...]}
// A message's text is pieces[0], then each argument's value followed by the next piece. With
// "error_detail" on, a message whose detail is not "none" may instead end with the hint of a
// reason in place of its own hint (or after its last piece when it has none); "errno" names the
// POSIX error a binding gives that reason, "" for none.
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "core/failure_reasons.h"
#include "core/messages.h"

namespace {

using tarnwick::Conversion;

const char* type_name(Conversion conversion) {
  return conversion == Conversion::Text ? "text" : "number";
}

nlohmann::json catalogue() {
  nlohmann::json kinds = nlohmann::json::array();
  for (const char* name : tarnwick::kMessageKindNames) kinds.push_back(name);
  nlohmann::json messages = nlohmann::json::array();
  for (const tarnwick::MessageEntry& entry : tarnwick::kMessages) {
    const tarnwick::FormatPieces split = tarnwick::split_format(entry.format);
    nlohmann::json pieces = nlohmann::json::array();
    nlohmann::json arguments = nlohmann::json::array();
    for (std::size_t i = 0; i <= split.count; ++i) {
      pieces.push_back(std::string(split.pieces[i].literal));
      if (i < split.count) {
        const Conversion conversion = split.pieces[i].conversion;
        arguments.push_back({{"name", entry.arguments[i]},
                             {"type", type_name(conversion)},
                             {"conversion", std::string(tarnwick::conversion_text(conversion))}});
      }
    }
    messages.push_back({{"id", entry.id},
                        {"kind", tarnwick::kind_name(entry.kind)},
                        {"format", entry.format},
                        {"hint", entry.hint},
                        {"pieces", pieces},
                        {"arguments", arguments},
                        {"detail", tarnwick::detail_name(entry.detail)}});
  }
  nlohmann::json reasons = nlohmann::json::array();
  for (const tarnwick::ReasonEntry& reason : tarnwick::kReasons) {
    if (reason.reason == tarnwick::Reason::None) continue;
    reasons.push_back({{"name", reason.name}, {"hint", reason.hint}, {"errno", reason.error_name}});
  }
  return {{"kinds", kinds}, {"messages", messages}, {"reasons", reasons}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.json\n", argv[0]);
    return 2;
  }
  std::ofstream out(argv[1]);
  out << catalogue().dump(1) << '\n';
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
