#pragma once
// The one way for a background thread to reach the window: post a callable to the
// UI thread's event loop. Callables run on the UI thread in the order they were
// posted (FIFO). Once the owner given to ui_post_install is destroyed (the main
// window), callables still posted are dropped without running.
#include <functional>

class QObject;

namespace orvalis {

// Called once on the UI thread, with the main window as owner. Calling it again
// (tests build several windows) re-arms the dispatcher for the new owner.
void ui_post_install(QObject* owner);

// Any thread. Never blocks; safe to call before install (dropped) and after the
// owner is gone (dropped).
void post_to_ui(std::function<void()> fn);

// True once the current owner has been destroyed (or before any install).
bool ui_post_closed();

// A way to have callables run on the thread of whoever is reported to, given to
// the parts that report from their own threads: post_to_ui in the program, an
// immediate or queued one in tests.
using Poster = std::function<void(std::function<void()>)>;

}  // namespace orvalis
