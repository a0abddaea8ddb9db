#pragma once
// How the pending letters follow the session: every login, whatever dialog it
// comes through (start-up, after a logout, the on-demand one of a send, the
// letters' own), hands them to the account logged in now; a logout abandons their
// round in flight and takes the patient off the screen; a request the service
// accepts sends the letters still waiting at once. UI thread only, except the
// client's answer listener, which posts to the UI thread. Nothing here throws.
#include <QPointer>
#include <functional>

#include "core/letters/pending_letters.h"
#include "app/session_flow.h"

namespace orvalis {

class OrvalisClient;

// `dialog` (a login dialog: true after a successful login) followed, on success,
// by the letters' resume() for the account now logged in.
std::function<bool()> login_resuming_letters(std::function<bool()> dialog, QPointer<PendingLetters> letters);

// Sets the session hooks' logout and the client's answer listener for `letters`;
// `forget_patient` empties what the screen shows of the last consultation. The
// client must outlive the letters' wiring (the listener is removed with them).
void follow_session_with_letters(SessionHooks& hooks, OrvalisClient& client, PendingLetters& letters,
                                 std::function<void()> forget_patient);

}  // namespace orvalis
