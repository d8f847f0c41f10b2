#pragma once
// Internal: keeps the descriptors of libraries out of the processes WebKit starts. WebKit starts
// them from the main thread (from event handlers and calls made there) with every descriptor not
// marked close-on-exec, and libraries of this process open some without the mark at times of
// their own: WebKit's memory monitor keeps /proc and cgroup files open from a thread it starts a
// few seconds after the first web process; its script engine keeps its random sources open.

#include <glib.h>

#include "glib_ptr.hpp"

namespace desktop::gtk {

// Has WebKit's script engine open its random sources now, then marks them. The engine opens them
// on first use, inside the same calls that then start a process (a view's creation starts the
// network process, its first load a web process), where nothing can mark them in between. Main
// thread, before the first web view.
void open_engine_descriptors();

// Marks every descriptor above standard error close-on-exec now. Main thread, right before a call
// that may start one of WebKit's processes.
void mark_descriptors();

// Does the same in every iteration of the main thread's event loop, after its wait and before
// anything it dispatches; ends when dropped. Main thread.
GlibPtr<GSource> attach_descriptor_guard();

}  // namespace desktop::gtk
