// A start without a display opens none: with DISPLAY unset the windowing
// library would try ":0.0" on its own, and join whatever X server listens
// there.
#pragma once

namespace kiv {

// With DISPLAY unset or empty, makes the windowing library's attempt to
// connect fail for good in this process, as it does where no X server
// runs: it then reports no screens and makes no windows. Does nothing
// when a display is named or the library already has a connection. Main
// thread, before anything asks the library about the screen; start-up
// calls it first. It changes DISPLAY for that moment, so no other thread
// may read the environment meanwhile.
void refuse_unnamed_display();

} // namespace kiv
