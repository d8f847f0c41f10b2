#include "descriptor_guard.hpp"

#include <unistd.h>

#include <jsc/jsc.h>

#include "base/close_on_exec.hpp"
#include "gtk_impl.hpp"

namespace desktop::gtk {
namespace {

gboolean never_ready(GSource*, gint* timeout) {
  *timeout = -1;
  return FALSE;
}

// Called once the wait is over, before the iteration dispatches: what another thread opened
// while the loop waited is marked before a handler of this iteration can start a process.
gboolean mark_then_pass(GSource*) {
  guarded("the descriptor guard", [] { mark_descriptors(); });
  return FALSE;
}

gboolean not_dispatched(GSource*, GSourceFunc, gpointer) { return G_SOURCE_CONTINUE; }

GSourceFuncs guard_funcs = {never_ready, mark_then_pass, not_dispatched, nullptr, nullptr, nullptr};

}  // namespace

void open_engine_descriptors() {
  // A script context starts the engine (its allocator's random source) and seeds its random
  // numbers (the engine's random device); both stay open for the life of the process.
  (void)GlibPtr<JSCContext>::adopt(jsc_context_new());
  mark_descriptors();
}

void mark_descriptors() { base::close_on_exec_from(STDERR_FILENO + 1); }

GlibPtr<GSource> attach_descriptor_guard() {
  auto source = GlibPtr<GSource>::adopt(g_source_new(&guard_funcs, sizeof(GSource)));
  g_source_set_name(source.get(), "descriptor guard");
  // Checked first: an iteration skips the checks of sources below the priority of one found ready.
  g_source_set_priority(source.get(), G_MININT);
  g_source_attach(source.get(), nullptr);
  return source;
}

}  // namespace desktop::gtk
