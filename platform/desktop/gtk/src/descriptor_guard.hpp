#pragma once
// Internal: narrows the ways the descriptors of libraries reach the processes WebKit starts.
// WebKit starts them from the main thread (from event handlers and calls made there) with every
// descriptor not marked close-on-exec, and libraries of this process open some without the mark
// at times of their own: WebKit's memory monitor keeps /proc and cgroup files open from a thread
// it starts a few seconds after the first web process; its script engine keeps its random
// sources open. What the main thread opens before it starts a process is marked; what another
// thread opened while the main loop waited is marked before the loop's next handler runs. A
// descriptor another thread opens without the mark while an iteration is under way, after its
// pass, can still reach a process a handler of that same iteration starts: only the library that
// opens it can close that gap (with the mark, or by opening it before the first web view).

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
// anything it dispatches (not again between the handlers of one iteration); ends when dropped.
// Main thread.
GlibPtr<GSource> attach_descriptor_guard();

}  // namespace desktop::gtk
