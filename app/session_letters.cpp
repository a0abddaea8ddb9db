/*
 * Wraps a login dialog so that a successful login resumes the pending letters. It also wires
 * logouts to pause them and service answers to send those still waiting. Each step first checks,
 * through QPointer, that the letters still exist.
 */
#include "app/session_letters.h"

#include "core/service/orvalis_client.h"
#include "core/async/ui_post.h"

namespace orvalis {

std::function<bool()> login_resuming_letters(std::function<bool()> dialog, QPointer<PendingLetters> letters) {
  return [dialog = std::move(dialog), letters] {
    const bool ok = dialog && dialog();
    if (ok && letters) letters->resume();
    return ok;
  };
}

void follow_session_with_letters(SessionHooks& hooks, OrvalisClient& client, PendingLetters& letters,
                                 std::function<void()> forget_patient) {
  const QPointer<PendingLetters> target(&letters);
  hooks.logged_out = [target, forget = std::move(forget_patient)] {
    if (target) target->pause();
    if (forget) forget();
  };
  client.set_answer_listener([target] {
    post_to_ui([target] {
      if (target) target->service_answered();
    });
  });
  // The answer listener is removed when the letters are destroyed, which requires the client to
  // still exist at that point.
  QObject::connect(&letters, &QObject::destroyed, [&client] { client.set_answer_listener({}); });
}

}  // namespace orvalis
