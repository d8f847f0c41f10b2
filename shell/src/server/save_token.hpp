#pragma once
// Internal: the per-launch secret that our own web views send with a save, and the one save
// dialog that may be up at a time.

#include <string>
#include <string_view>
#include <utility>

#include <boost/beast/http/fields.hpp>

namespace shell::server {

// The request header that carries the secret.
inline constexpr std::string_view kSaveTokenHeader = "x-save-token";

// Exactly one kSaveTokenHeader whose value equals `token`, compared in constant time. An empty
// `token` matches nothing. Any thread.
bool save_token_matches(const boost::beast::http::fields& headers, std::string_view token);

// Whether a save dialog is up. Server thread only.
class SaveDialogSlot {
 public:
  // Held while a save's dialog and write are in progress; frees the slot when dropped.
  class Hold {
   public:
    explicit Hold(SaveDialogSlot* slot) : slot_(slot) {}
    Hold(Hold&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Hold& operator=(Hold&&) = delete;
    ~Hold() {
      if (slot_ != nullptr) slot_->taken_ = false;
    }
    explicit operator bool() const { return slot_ != nullptr; }

   private:
    SaveDialogSlot* slot_;
  };

  // An empty hold when a dialog is already up. Server thread.
  Hold take() {
    if (taken_) return Hold(nullptr);
    taken_ = true;
    return Hold(this);
  }

 private:
  bool taken_ = false;
};

}  // namespace shell::server
