#include "yarn_sim_plugin/wire_json.hpp"

#include <vector>

#include "base/json_limits.hpp"

namespace yarn_sim_plugin {
namespace {

using OJson = nlohmann::ordered_json;

// Builds the document from parser events. Members are appended to the object's underlying list
// instead of inserted by key, which is what keeps repeated keys. Pointers on `open_` stay valid:
// a container gets no new member while a child of it is open.
class KeepingBuilder : public nlohmann::json_sax<OJson> {
 public:
  OJson root;
  std::string error;

  bool null() override { return add(OJson(nullptr)); }
  bool boolean(bool v) override { return add(OJson(v)); }
  bool number_integer(number_integer_t v) override { return add(OJson(v)); }
  bool number_unsigned(number_unsigned_t v) override { return add(OJson(v)); }
  bool number_float(number_float_t v, const string_t&) override { return add(OJson(v)); }
  bool string(string_t& v) override { return add(OJson(std::move(v))); }
  bool binary(binary_t& v) override { return add(OJson::binary(std::move(v))); }
  bool start_object(std::size_t) override { return open(OJson::object()); }
  bool key(string_t& v) override {
    key_ = std::move(v);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(OJson::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  // Places `v` in the open container (or as the root) and returns where it lives.
  OJson* place(OJson v) {
    if (open_.empty()) {
      root = std::move(v);
      return &root;
    }
    OJson& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    auto& members = static_cast<OJson::object_t::Container&>(parent.get_ref<OJson::object_t&>());
    members.emplace_back(std::move(key_), std::move(v));
    return &members.back().second;
  }
  bool add(OJson v) {
    place(std::move(v));
    return true;
  }
  bool open(OJson container) {
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  std::vector<OJson*> open_;
  std::string key_;
};

}  // namespace

std::expected<OJson, std::string> parse_keeping_duplicates(std::string_view text,
                                                           std::size_t max_depth) {
  // Deeper documents are refused while they are read: copying, converting and dumping values
  // recurse once per level, and a page could otherwise exhaust the thread's stack.
  KeepingBuilder builder;
  auto read = base::sax_parse_json<OJson>(builder, max_depth, text);
  if (!read) {
    if (read.error() == base::JsonSaxStop::too_deep)
      builder.error = base::json_too_deep_text(max_depth);
    if (builder.error.empty()) builder.error = "the JSON text could not be read";
    return std::unexpected(std::move(builder.error));
  }
  return std::move(builder.root);
}

nlohmann::json last_member_wins(const OJson& value) {
  if (value.is_array()) {
    auto out = nlohmann::json::array();
    for (const auto& item : value) out.push_back(last_member_wins(item));
    return out;
  }
  if (value.is_object()) {
    auto out = nlohmann::json::object();
    for (const auto& [key, member] : value.get_ref<const OJson::object_t&>())
      out[key] = last_member_wins(member);
    return out;
  }
  return nlohmann::json(value);
}

}  // namespace yarn_sim_plugin
