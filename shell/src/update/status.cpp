/*
 * Turns a Status into compact JSON by visiting its variant with ToJson, one overload per
 * alternative. ordered_json keeps insertion order, so "state" comes first, then the fields in
 * declared order. For example, Downloading version 2.0.0 with 5 of 10 bytes gives
 * {"state":"downloading","version":"2.0.0","received":5,"total":10}.
 */
#include "update/status.hpp"

#include <nlohmann/json.hpp>
#include "base/json_text.hpp"

namespace shell::update {
namespace {

using nlohmann::ordered_json;

// An alternative without an overload here does not compile.
struct ToJson {
  ordered_json operator()(const Status::Idle&) const { return {{"state", "idle"}}; }
  ordered_json operator()(const Status::NotInThisBuild&) const {
    return {{"state", "not-in-this-build"}};
  }
  ordered_json operator()(const Status::Checking&) const { return {{"state", "checking"}}; }
  ordered_json operator()(const Status::UpToDate&) const { return {{"state", "up-to-date"}}; }
  ordered_json operator()(const Status::Downloading& s) const {
    // A total of 0 is sent as is; it means the size was not announced.
    return {{"state", "downloading"},
            {"version", s.version},
            {"received", s.received},
            {"total", s.total}};
  }
  ordered_json operator()(const Status::Ready& s) const {
    return {{"state", "ready"}, {"version", s.version}};
  }
  ordered_json operator()(const Status::Installing& s) const {
    return {{"state", "installing"}, {"version", s.version}};
  }
  ordered_json operator()(const Status::Installed& s) const {
    return {{"state", "installed"}, {"version", s.version}};
  }
  ordered_json operator()(const Status::Failed& s) const {
    return {{"state", "failed"}, {"detail", s.detail}};
  }
};

}  // namespace

std::string to_json(const Status& status) {
  return base::compact_json(std::visit(ToJson{}, status.value));
}

}  // namespace shell::update
