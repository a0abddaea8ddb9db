#include "app/global_hotkey.h"

#include <QCoreApplication>

#include <windows.h>

namespace orvalis {
namespace {

constexpr int HOTKEY_ID = 0x4F52;  // any id in 0x0000–0xBFFF, unique to this program
constexpr int HOTKEY_SHIFT_ID = HOTKEY_ID + 1;

}  // namespace

struct GlobalHotkey::Platform {
  bool with_shift = false;
};

GlobalHotkey::GlobalHotkey(Qt::Key key, std::function<void()> on_press, QObject* parent)
    : QObject(parent), on_press_(std::move(on_press)) {
  const QString name = record_key_name(key);
  const auto number = function_key_number(key);
  if (!number) {
    reason_ = QStringLiteral("seules les touches F1 à F24 peuvent être globales");
    return;
  }
  // MOD_NOREPEAT: a held key sends one WM_HOTKEY, not one per repeat.
  const UINT vk = VK_F1 + UINT(*number - 1);
  if (!RegisterHotKey(nullptr, HOTKEY_ID, MOD_NOREPEAT, vk)) {
    const DWORD code = GetLastError();
    reason_ = code == ERROR_HOTKEY_ALREADY_REGISTERED
                  ? QStringLiteral("la touche %1 est déjà prise par un autre programme").arg(name)
                  : QStringLiteral("Windows a refusé la touche %1 (erreur %2)").arg(name).arg(qulonglong(code));
    return;
  }
  platform_ = std::make_unique<Platform>();
  // Shift+key as well (is_record_key_press), when no other program holds it.
  platform_->with_shift = RegisterHotKey(nullptr, HOTKEY_SHIFT_ID, MOD_SHIFT | MOD_NOREPEAT, vk) != 0;
  QCoreApplication::instance()->installNativeEventFilter(this);
  active_ = true;
}

GlobalHotkey::~GlobalHotkey() {
  if (!platform_) return;
  UnregisterHotKey(nullptr, HOTKEY_ID);
  if (platform_->with_shift) UnregisterHotKey(nullptr, HOTKEY_SHIFT_ID);
}

// WM_HOTKEY of a hot key registered without a window goes to the thread's queue,
// which Qt's event dispatcher reads ("windows_dispatcher_MSG").
bool GlobalHotkey::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (!platform_) return false;
  if (type != QByteArrayLiteral("windows_dispatcher_MSG") && type != QByteArrayLiteral("windows_generic_MSG"))
    return false;
  const MSG* msg = static_cast<const MSG*>(message);
  if (msg->message != WM_HOTKEY || (msg->wParam != WPARAM(HOTKEY_ID) && msg->wParam != WPARAM(HOTKEY_SHIFT_ID)))
    return false;
  pressed();
  return true;
}

}  // namespace orvalis
