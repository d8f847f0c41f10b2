#pragma once
// The life of one page in a window: from the load that committed it until the window loads a
// page anew (a reload, a navigation, the error page) or the page's web process ends. Work a page
// started and only it could end (it holds the ids) is ended through handlers registered here,
// since a page that no longer exists cannot ask for it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace desktop {

class PageLife : public std::enable_shared_from_this<PageLife> {
  struct Token {};

 public:
  using EndHandler = std::move_only_function<void()>;

  // A registered handler; dropping it unregisters it. Move-only. Any thread.
  class Watch {
   public:
    Watch() = default;
    Watch(Watch&& other) noexcept = default;
    Watch& operator=(Watch&& other) noexcept;
    ~Watch();

   private:
    friend class PageLife;
    Watch(std::weak_ptr<PageLife> page, std::uint64_t key) : page_(std::move(page)), key_(key) {}
    void forget();

    std::weak_ptr<PageLife> page_;
    std::uint64_t key_ = 0;
  };

  // A new page, not ended. Any thread.
  static std::shared_ptr<PageLife> create();
  explicit PageLife(Token) {}
  PageLife(const PageLife&) = delete;
  PageLife& operator=(const PageLife&) = delete;

  // Runs `handler` once when the page ends, on the thread that ends it; a page that has already
  // ended runs it at once, on this thread. The handler must not throw and should not block (the
  // back-end ends pages on its main thread). Any thread.
  [[nodiscard]] Watch on_end(EndHandler handler);

  // Ends the page: every handler still registered runs, outside the lock, in the order of
  // registration. Later calls do nothing. The back-end, on the main thread.
  void end();

  // Whether end() has been called. Any thread.
  bool ended() const;

 private:
  mutable std::mutex mutex_;  // guards handlers_, next_key_ and ended_
  std::map<std::uint64_t, EndHandler> handlers_;
  std::uint64_t next_key_ = 0;
  bool ended_ = false;
};

}  // namespace desktop
