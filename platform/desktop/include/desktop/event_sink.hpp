#pragma once
// Events to pages: the windowing back-end delivers them; the core only hands them over.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace desktop {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends the event `event` with `payload` to every page. Any thread; thread-safe. Error: why it
  // could not be sent.
  virtual std::expected<void, std::string> emit(std::string_view event,
                                                const nlohmann::json& payload) = 0;
  // The same with the payload as JSON text, whose key order pages then see as it is. The default
  // parses it and calls emit. Error: also text that is not JSON.
  virtual std::expected<void, std::string> emit_text(std::string_view event, std::string json_text);
};

}  // namespace desktop
