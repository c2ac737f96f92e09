#pragma once
// The window thread waiting for an answer that a person gives elsewhere (the desktop's password
// prompt for a disk), the way it waits behind a modal dialog: the windows keep painting and
// answering the window manager, what the user does to them is dropped, the busy cursor shows,
// and the messages of the window that asked (the modal window on top) stay in their queues, to
// be handled in their order once the answer is in, so none is handled inside the call that
// asked. The windows behind it handle theirs meanwhile (a card pulled meanwhile shows at once).

class QEventLoop;

namespace platform {

// Runs `loop` until it quits. On the window thread only.
void WaitAsBehindModalDialog(QEventLoop& loop);

}  // namespace platform
