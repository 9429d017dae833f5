// The array and object producers fed with arbitrary names: the file listing (JsonArrayBuilder +
// append_file_entry), the standalone file-entry object and the activity log. Every result must be
// complete JSON and equal, byte for byte, to a model built with std::string from the layouts and
// the bounded-array rule.
//
// Input: names are the input split at '|' (each up to its first NUL, as a C string); entry
// values are read from the input bytes. An input that starts with '*' walks its names again and
// again until the listing has had to leave entries out, so the room rule at the end of the
// 524288-byte buffer is reached.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/capacities.h"
#include "core/json.h"
#include "core/log.h"
#include "fuzz_check.h"
#include "json_text_checks.h"
#include "reference_escape.h"
#include "core/file_entry.h"

namespace {

using tarnwick::FileEntryValues;

constexpr char kNameSeparator = '|';
constexpr char kRepeatMarker = '*';
// Repeat mode stops once this many entries have been left out, or at the candidate bound.
constexpr std::size_t kLeftOutToSee = 64;
constexpr std::size_t kMaxCandidates = 20000;
// An element beyond its escaped name is at most this long; the reserve rests on it.
constexpr std::size_t kLongestRemainder = 158;
constexpr std::size_t kLogLineLength = tarnwick::kLogLineCapacity - 1;

struct Input {
  std::vector<std::string> names;
  bool repeat;
  std::string_view bytes;
};

Input split_input(const uint8_t* data, std::size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  Input input{{}, !all.empty() && all.front() == kRepeatMarker, all};
  if (input.repeat) all.remove_prefix(1);
  while (true) {
    const std::size_t cut = all.find(kNameSeparator);
    const std::string_view piece = all.substr(0, cut);
    input.names.emplace_back(piece.substr(0, piece.find('\0')));
    if (cut == std::string_view::npos) break;
    all.remove_prefix(cut + 1);
  }
  return input;
}

// The values of candidate index, read from the input bytes (cyclically) from that offset on.
FileEntryValues values_at(std::string_view bytes, std::size_t index) {
  unsigned char raw[sizeof(uint64_t) * 3 + sizeof(uint32_t) * 2] = {};
  for (std::size_t k = 0; k < sizeof raw && !bytes.empty(); ++k) {
    raw[k] = static_cast<unsigned char>(bytes[(index + k) % bytes.size()]);
  }
  FileEntryValues v{};
  const unsigned char* p = raw;
  std::memcpy(&v.permissions, p, sizeof v.permissions);
  std::memcpy(&v.size, p += sizeof v.permissions, sizeof v.size);
  std::memcpy(&v.mtime, p += sizeof v.size, sizeof v.mtime);
  std::memcpy(&v.uid, p += sizeof v.mtime, sizeof v.uid);
  std::memcpy(&v.gid, p += sizeof v.uid, sizeof v.gid);
  return v;
}

// --- Models --------------------------------------------------------------------------------------

std::string model_mode(uint64_t permissions) {
  std::string mode(10, '-');
  if ((permissions & 0xF000) == 0x4000) {
    mode[0] = 'd';
  } else if ((permissions & 0xA000) == 0xA000) {
    mode[0] = 'l';
  }
  const char letters[] = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) {
    if ((permissions & (0400u >> i)) != 0) mode[1 + i] = letters[i];
  }
  return mode;
}

std::string model_entry(const std::string& escaped_name, const FileEntryValues& v) {
  return "{\"name\":\"" + escaped_name +
         "\",\"is_dir\":" + ((v.permissions & 0xF000) == 0x4000 ? "true" : "false") +
         ",\"size\":" + std::to_string(v.size) + ",\"mtime\":" + std::to_string(v.mtime) +
         ",\"mode\":\"" + model_mode(v.permissions) + "\",\"uid\":" + std::to_string(v.uid) +
         ",\"gid\":" + std::to_string(v.gid) + "}";
}

class ModelListing {
 public:
  // Adds the entry for an escaped name when it passes the room test; a separator goes before
  // every entry but the first one written.
  void offer(const std::string& escaped, const FileEntryValues& v) {
    const std::string element = (written_ ? "," : "") + model_entry(escaped, v);
    fuzz::check(element.size() - escaped.size() <= kLongestRemainder,
                "an element beyond its name stays within the reserve");
    if (text_.size() + escaped.size() + tarnwick::kFileEntryReserve <= tarnwick::kArrayLimit) {
      text_ += element;
      written_ = true;
    } else {
      ++left_out_;
    }
  }
  std::string closed() const {
    return text_.size() + 2 <= tarnwick::kArrayLimit ? text_ + "]" : text_;
  }
  std::size_t left_out() const { return left_out_; }

 private:
  std::string text_ = "[";
  bool written_ = false;
  std::size_t left_out_ = 0;
};

int64_t wall_clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A result buffer allocated at its exact size, so a write past it is an ASan report.
char* result_buffer() {
  static const auto buffer = std::make_unique<char[]>(tarnwick::kJsonCapacity);
  return buffer.get();
}

std::string terminated_text(const char* buffer, std::size_t capacity) {
  const void* nul = std::memchr(buffer, '\0', capacity);
  fuzz::check(nul != nullptr, "result is NUL-terminated within its buffer");
  return std::string(buffer, static_cast<const char*>(nul));
}

// --- The three producers -------------------------------------------------------------------------

void check_listing(const Input& input) {
  struct Candidate {
    std::size_t name;
    FileEntryValues values;
  };
  // Repeat mode offers the same names many times, so each is escaped once.
  std::vector<std::string> escaped_names;
  for (const std::string& name : input.names) {
    escaped_names.push_back(fuzz::reference_escape(name, tarnwick::kEscapeLong));
  }
  ModelListing model;
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < kMaxCandidates; ++i) {
    const std::size_t name = i % input.names.size();
    if (!input.repeat && i == input.names.size()) break;
    if (input.repeat && model.left_out() >= kLeftOutToSee) break;
    candidates.push_back({name, values_at(input.bytes, i)});
    model.offer(escaped_names[name], candidates.back().values);
  }

  char* buffer = result_buffer();
  tarnwick::JsonArrayBuilder array(buffer);
  for (const Candidate& c : candidates) {
    tarnwick::append_file_entry(array, input.names[c.name].c_str(), c.values);
  }
  array.close();

  const std::string listing = terminated_text(buffer, tarnwick::kJsonCapacity);
  fuzz::check(listing.size() <= tarnwick::kArrayLimit, "listing stays within its limit");
  fuzz::check_equal(listing, model.closed(), "listing equals the model");
  fuzz::check_complete_json(listing);
}

void check_objects(const Input& input) {
  char* buffer = result_buffer();
  for (std::size_t i = 0; i < input.names.size(); ++i) {
    const FileEntryValues v = values_at(input.bytes, i);
    tarnwick::write_file_entry_object(buffer, input.names[i].c_str(), v);
    const std::string object = terminated_text(buffer, tarnwick::kJsonCapacity);
    fuzz::check_equal(object,
                      model_entry(fuzz::reference_escape(input.names[i], tarnwick::kEscapeLong), v),
                      "file-entry object equals the model");
    fuzz::check_complete_json(object);
  }
}

void check_log(const Input& input) {
  tarnwick::log_clear();
  std::deque<std::string> kept;  // the lines the ring should hold, oldest first
  const int64_t before = wall_clock_ms();
  for (const std::string& name : input.names) {
    tarnwick::log_add("%s", name.c_str());
    kept.push_back(name.substr(0, kLogLineLength));
    if (kept.size() > static_cast<std::size_t>(tarnwick::kLogSlots)) kept.pop_front();
  }
  const int64_t after = wall_clock_ms();

  const std::string log = terminated_text(tarnwick::log_to_json(), tarnwick::kJsonCapacity);
  fuzz::check_complete_json(log);
  const nlohmann::json parsed = fuzz::parse_folded(log);
  fuzz::check(parsed.is_array() && parsed.size() == kept.size(), "log holds the last lines", log);
  // Times cannot be modelled; take them from the result, then the rest must match exactly.
  std::string model = "[";
  int64_t previous = before;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    fuzz::check(parsed[i].is_object() && parsed[i].contains("ts_ms") &&
                    parsed[i]["ts_ms"].is_number_integer(),
                "log entry has a ts_ms", log);
    const int64_t ts = parsed[i]["ts_ms"].get<int64_t>();
    fuzz::check(ts >= previous && ts <= after, "log times are in order and within the run", log);
    previous = ts;
    if (i > 0) model += ",";
    model += "{\"ts_ms\":" + std::to_string(ts) + ",\"line\":\"" +
             fuzz::reference_escape(kept[i], tarnwick::kEscapeShort) + "\"}";
  }
  model += "]";
  fuzz::check_equal(log, model, "log equals the model");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const Input input = split_input(data, size);
  check_listing(input);
  check_objects(input);
  check_log(input);
  return 0;
}
