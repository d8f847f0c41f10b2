// The owning pointer for GLib handles: references after adopt, share, move and reset, each kind
// dropped exactly once by its own free function, and user data handed to GLib dropped once.

#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include "glib_ptr.hpp"

namespace desktop::gtk {
namespace {

// Only reference-counted kinds can be shared.
static_assert(SharedKind<GObject> && SharedKind<GBytes> && SharedKind<WebKitUserScript>);
static_assert(!SharedKind<GError> && !SharedKind<gchar> && !SharedKind<GList> &&
              !SharedKind<GSource>);

// Counts its own destruction.
struct Payload {
  int* dropped;
  ~Payload() { ++*dropped; }
};

TEST(GlibPtr, KeepsTheGObjectReferenceCount) {
  auto* raw = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  bool finalized = false;
  g_object_weak_ref(
      raw, [](gpointer data, GObject*) { *static_cast<bool*>(data) = true; }, &finalized);

  auto first = GlibPtr<GObject>::adopt(raw);
  EXPECT_EQ(raw->ref_count, 1u);
  auto second = GlibPtr<GObject>::share(raw);
  EXPECT_EQ(raw->ref_count, 2u);
  GlibPtr<GObject> moved = std::move(first);
  EXPECT_FALSE(first);
  EXPECT_EQ(raw->ref_count, 2u);
  second = std::move(moved);  // drops the reference `second` held
  EXPECT_EQ(raw->ref_count, 1u);
  EXPECT_EQ(second.get(), raw);

  auto again = GlibPtr<GObject>::adopt(second.release());
  EXPECT_FALSE(second);
  EXPECT_EQ(raw->ref_count, 1u);
  EXPECT_FALSE(finalized);
  again.reset();
  EXPECT_TRUE(finalized);
  EXPECT_FALSE(again);
}

int cleared_errors = 0;

// An error domain whose errors report their own free.
GQuark counted_domain() {
  static const GQuark domain = g_error_domain_register_static(
      "desktop-gtk-test-counted-error", sizeof(int), [](GError*) {}, [](const GError*, GError*) {},
      [](GError*) { ++cleared_errors; });
  return domain;
}

TEST(GlibPtr, FreesAnErrorOnce) {
  cleared_errors = 0;
  {
    GlibPtr<GError> error;
    g_set_error_literal(error.out(), counted_domain(), 1, "first");
    ASSERT_TRUE(error);
    g_set_error_literal(error.out(), counted_domain(), 2, "second");  // out() drops the first
    EXPECT_EQ(cleared_errors, 1);
    EXPECT_EQ(error->code, 2);
    GlibPtr<GError> moved = std::move(error);
    EXPECT_EQ(cleared_errors, 1);
  }
  EXPECT_EQ(cleared_errors, 2);
}

TEST(GlibPtr, SharesBytesUntilTheLastReference) {
  int dropped = 0;
  auto payload = std::make_unique<Payload>(&dropped);
  Payload* data = payload.get();
  auto bytes = GlibPtr<GBytes>::adopt(
      g_bytes_new_with_free_func(data, sizeof *data, drop_released<Payload>, payload.release()));
  auto shared = GlibPtr<GBytes>::share(bytes.get());
  bytes.reset();
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(g_bytes_get_data(shared.get(), nullptr), data);
  shared = {};
  EXPECT_EQ(dropped, 1);
}

TEST(GlibPtr, UserDataHandedToGLibIsDroppedOnce) {
  int dropped = 0;
  // A source's data goes with the source.
  const guint source = g_idle_add_full(
      G_PRIORITY_DEFAULT, [](gpointer) { return G_SOURCE_REMOVE; },
      std::make_unique<Payload>(&dropped).release(), drop_released<Payload>);
  EXPECT_EQ(dropped, 0);
  g_source_remove(source);
  EXPECT_EQ(dropped, 1);

  // A signal connection's data goes with the object it is connected to.
  auto object = GlibPtr<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
  g_signal_connect_data(object.get(), "notify", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer) {}),
                        std::make_unique<Payload>(&dropped).release(),
                        drop_released_closure_data<Payload>, GConnectFlags{});
  EXPECT_EQ(dropped, 1);
  object.reset();
  EXPECT_EQ(dropped, 2);
}

}  // namespace
}  // namespace desktop::gtk
