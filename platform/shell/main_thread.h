// How other threads reach the main thread, where every GTK and WebKit call runs.
#pragma once

#include <functional>

namespace kestu::platform::shell {

// Runs `task` on the main thread (the thread that runs the default GLib main
// context): at once when called there while it owns the context, otherwise
// from its event loop, in the order posted. Any thread; never blocks.
void post_to_main(std::function<void()> task);

}  // namespace kestu::platform::shell
