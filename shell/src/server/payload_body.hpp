#pragma once
// Internal: a Beast body type for answers whose bytes are owned, the program's constant data, or a
// file's shared immutable copy (the last two served without a copy).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

namespace shell::server {

class Payload {
 public:
  Payload() = default;
  explicit Payload(std::string owned) : owned_(std::move(owned)) {}
  // Bytes that outlive every answer (compiled-in data).
  static Payload constant(std::span<const char> bytes) {
    Payload payload;
    payload.constant_ = bytes;
    payload.is_constant_ = true;
    return payload;
  }
  // Bytes shared with other answers; null serves nothing.
  static Payload shared(std::shared_ptr<const std::string> bytes) {
    Payload payload;
    payload.shared_ = std::move(bytes);
    return payload;
  }
  std::string_view bytes() const {
    if (shared_) return *shared_;
    return is_constant_ ? std::string_view(constant_.data(), constant_.size())
                        : std::string_view(owned_);
  }

 private:
  std::string owned_;
  std::shared_ptr<const std::string> shared_;
  std::span<const char> constant_;
  bool is_constant_ = false;
};

struct PayloadBody {
  using value_type = Payload;

  static std::uint64_t size(const value_type& body) { return body.bytes().size(); }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body)
        : body_(body) {}

    void init(boost::beast::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
      ec = {};
      const std::string_view bytes = body_.bytes();
      return {{const_buffers_type(bytes.data(), bytes.size()), false}};
    }

   private:
    const value_type& body_;
  };
};

}  // namespace shell::server
