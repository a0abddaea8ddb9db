#include "app/global_hotkey.h"

#include <QMetaObject>
#include <QWidget>

#include "gui/kit/window_services.h"

namespace orvalis {

// Run from the event loop, not from inside the native event's handling: a press
// may open a box, which turns an event loop of its own.
void GlobalHotkey::pressed() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (on_press_) on_press_();
      },
      Qt::QueuedConnection);
}

QString record_key_local_only_message(const QString& reason, Qt::Key key) {
  return QStringLiteral("Raccourci %1 actif seulement quand la fenêtre d'Orvalis est au premier plan "
                        "(raccourci global indisponible : %2).")
      .arg(record_key_name(key), reason);
}

GlobalHotkey* install_system_wide_record_key(WindowServices& window, std::function<void()> on_press) {
  auto* grab = new GlobalHotkey(RECORD_TOGGLE_KEY, std::move(on_press), window.window_widget());
  if (!grab->active()) window._log(record_key_local_only_message(grab->unavailable_reason()));
  return grab;
}

}  // namespace orvalis
