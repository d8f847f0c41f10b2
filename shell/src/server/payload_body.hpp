#pragma once
// Internal: a Beast body type for answers whose bytes are owned, the program's constant data, or a
// file's shared immutable copy (the last two served without a copy). A copy kept in a private
// file is not written through Beast: the connection sends it after the header.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include "server/file_copy.hpp"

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
  // A file's copy shared with other answers; null serves nothing.
  static Payload shared(std::shared_ptr<const FileCopy> copy) {
    Payload payload;
    payload.shared_ = std::move(copy);
    return payload;
  }
  std::size_t size() const { return shared_ ? shared_->size() : bytes().size(); }
  // The bytes held in memory; empty for a copy in a private file.
  std::string_view bytes() const {
    if (shared_) return shared_->in_memory();
    return is_constant_ ? std::string_view(constant_.data(), constant_.size())
                        : std::string_view(owned_);
  }
  // The copy to send from its private file; null when the bytes are in memory.
  const FileCopy* in_file() const {
    return shared_ && shared_->private_file() >= 0 ? shared_.get() : nullptr;
  }

 private:
  std::string owned_;
  std::shared_ptr<const FileCopy> shared_;
  std::span<const char> constant_;
  bool is_constant_ = false;
};

struct PayloadBody {
  using value_type = Payload;

  static std::uint64_t size(const value_type& body) { return body.size(); }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body)
        : body_(body) {}

    void init(boost::beast::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
      // Never an answer shorter than its length: a copy in a file is not sent from here.
      if (body_.in_file() != nullptr) {
        ec = boost::asio::error::operation_not_supported;
        return boost::none;
      }
      ec = {};
      const std::string_view bytes = body_.bytes();
      return {{const_buffers_type(bytes.data(), bytes.size()), false}};
    }

   private:
    const value_type& body_;
  };
};

}  // namespace shell::server
