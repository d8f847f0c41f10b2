#pragma once
// Internal: one owning pointer for every GLib handle kind the back-end holds. How a kind is
// dropped (and, for reference-counted kinds, shared) is its row in GlibTraits, so no call site
// frees by hand and every return path drops what it owns.

#include <memory>
#include <utility>

#include <glib-object.h>
#include <webkit2/webkit2.h>

namespace desktop::gtk {

// GObject and every type derived from it (widgets, streams, WebKit objects): reference counted.
template <class T>
struct GlibTraits {
  static void drop(T* p) { g_object_unref(p); }
  static T* add_ref(T* p) { return static_cast<T*>(g_object_ref(p)); }
};

template <>
struct GlibTraits<GError> {
  static void drop(GError* p) { g_error_free(p); }
};

// A string GLib allocated.
template <>
struct GlibTraits<gchar> {
  static void drop(gchar* p) { g_free(p); }
};

template <>
struct GlibTraits<GBytes> {
  static void drop(GBytes* p) { g_bytes_unref(p); }
  static GBytes* add_ref(GBytes* p) { return g_bytes_ref(p); }
};

// The list's cells only; its elements stay borrowed.
template <>
struct GlibTraits<GList> {
  static void drop(GList* p) { g_list_free(p); }
};

template <>
struct GlibTraits<GMainLoop> {
  static void drop(GMainLoop* p) { g_main_loop_unref(p); }
  static GMainLoop* add_ref(GMainLoop* p) { return g_main_loop_ref(p); }
};

// An attached source is taken out of its context as well: one owner, no shared references.
template <>
struct GlibTraits<GSource> {
  static void drop(GSource* p) {
    g_source_destroy(p);
    g_source_unref(p);
  }
};

template <>
struct GlibTraits<WebKitUserScript> {
  static void drop(WebKitUserScript* p) { webkit_user_script_unref(p); }
  static WebKitUserScript* add_ref(WebKitUserScript* p) { return webkit_user_script_ref(p); }
};

template <>
struct GlibTraits<SoupMessageHeaders> {
  static void drop(SoupMessageHeaders* p) { soup_message_headers_unref(p); }
  static SoupMessageHeaders* add_ref(SoupMessageHeaders* p) { return soup_message_headers_ref(p); }
};

// A kind whose row can add a reference.
template <class T>
concept SharedKind = requires(T* p) {
  GlibTraits<T>::add_ref(p);
};

template <class T>
class GlibPtr {
 public:
  GlibPtr() = default;
  // Takes over what the caller owns (a "transfer full" value).
  static GlibPtr adopt(T* p) {
    GlibPtr owned;
    owned.p_ = p;
    return owned;
  }
  // Adds a reference of its own; reference-counted kinds only.
  static GlibPtr share(T* p) {
    static_assert(SharedKind<T>, "this kind is not reference counted");
    return adopt(p != nullptr ? GlibTraits<T>::add_ref(p) : nullptr);
  }
  GlibPtr(GlibPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  GlibPtr& operator=(GlibPtr&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  GlibPtr(const GlibPtr&) = delete;
  GlibPtr& operator=(const GlibPtr&) = delete;
  ~GlibPtr() { reset(); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Gives ownership up to the caller.
  T* release() { return std::exchange(p_, nullptr); }
  void reset() {
    if (p_ != nullptr) GlibTraits<T>::drop(std::exchange(p_, nullptr));
  }
  // For an out-parameter that hands ownership over (a GError**): drops what is held first.
  T** out() {
    reset();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

// The name the GObject users have always had.
template <class T>
using GObjectPtr = GlibPtr<T>;

// The destroy notify for user data that a GLib registration took over from
// std::unique_ptr<T>::release() (a GDestroyNotify).
template <class T>
void drop_released(gpointer data) {
  std::unique_ptr<T> owned(static_cast<T*>(data));
}

// The same for a signal connection's data (a GClosureNotify).
template <class T>
void drop_released_closure_data(gpointer data, GClosure*) {
  drop_released<T>(data);
}

}  // namespace desktop::gtk
