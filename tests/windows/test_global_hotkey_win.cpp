// The recording key system-wide on Windows, for real: RegisterHotKey held while the
// grab lives, refused with the X11 words when another program holds the key, and a
// press typed through the system's input reaching the program once.
#include <gtest/gtest.h>

#include <windows.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <vector>

#include "app/global_hotkey.h"

namespace orvalis {
namespace {

constexpr int RIVAL_ID = 0x0100;  // another program's registration, played by the test

// Turns the event loop until `done` holds or `bound_ms` have passed.
template <class Done>
bool pump_until(Done done, int bound_ms = 10000) {
  const QDeadlineTimer deadline(bound_ms);
  while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  return done();
}

// Presses and lets go of F9 as a keyboard does, Shift held around it when asked.
void type_f9(bool with_shift) {
  std::vector<INPUT> keys;
  auto key = [&](WORD vk, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    keys.push_back(in);
  };
  if (with_shift) key(VK_SHIFT, false);
  key(VK_F9, false);
  key(VK_F9, true);
  if (with_shift) key(VK_SHIFT, true);
  ASSERT_EQ(SendInput(static_cast<UINT>(keys.size()), keys.data(), sizeof(INPUT)), keys.size());
}

TEST(WindowsRecordKey, KeyTakenByAnotherProgramIsRefusedWithTheSameWordsAsOnX11) {
  ASSERT_TRUE(RegisterHotKey(nullptr, RIVAL_ID, MOD_NOREPEAT, VK_F9));
  {
    GlobalHotkey grab(Qt::Key_F9, [] { ADD_FAILURE() << "a refused key never presses"; });
    EXPECT_FALSE(grab.active());
    EXPECT_EQ(grab.unavailable_reason(), QStringLiteral("la touche F9 est déjà prise par un autre programme"));
    EXPECT_EQ(record_key_local_only_message(grab.unavailable_reason()),
              QStringLiteral("Raccourci F9 actif seulement quand la fenêtre d'Orvalis est au premier plan "
                             "(raccourci global indisponible : la touche F9 est déjà prise par un autre programme)."));
  }
  EXPECT_TRUE(UnregisterHotKey(nullptr, RIVAL_ID)) << "the rival's registration was left as it was";
}

TEST(WindowsRecordKey, TheKeyAloneAndWithShiftAreHeldWhileTheGrabLivesAndGivenBackAfter) {
  {
    GlobalHotkey grab(Qt::Key_F9, [] {});
    ASSERT_TRUE(grab.active()) << grab.unavailable_reason().toStdString();
    EXPECT_TRUE(grab.unavailable_reason().isEmpty());
    for (const UINT mods : {UINT(MOD_NOREPEAT), UINT(MOD_SHIFT | MOD_NOREPEAT)}) {
      EXPECT_FALSE(RegisterHotKey(nullptr, RIVAL_ID, mods, VK_F9)) << mods;
      EXPECT_EQ(GetLastError(), DWORD(ERROR_HOTKEY_ALREADY_REGISTERED)) << mods;
    }
  }
  for (const UINT mods : {UINT(MOD_NOREPEAT), UINT(MOD_SHIFT | MOD_NOREPEAT)}) {
    EXPECT_TRUE(RegisterHotKey(nullptr, RIVAL_ID, mods, VK_F9)) << mods;
    UnregisterHotKey(nullptr, RIVAL_ID);
  }
}

// One press is one call, alone or with Shift; a key that is not a function key is
// refused.
TEST(WindowsRecordKey, EachPressAloneOrWithShiftCallsOnPressOnce) {
  int presses = 0;
  GlobalHotkey grab(Qt::Key_F9, [&] { ++presses; });
  ASSERT_TRUE(grab.active()) << grab.unavailable_reason().toStdString();
  for (const bool with_shift : {false, true}) {
    const int before = presses;
    type_f9(with_shift);
    EXPECT_TRUE(pump_until([&] { return presses == before + 1; })) << "Shift: " << with_shift;
    pump_until([] { return false; }, 300);  // a second call would come now
    EXPECT_EQ(presses, before + 1) << "Shift: " << with_shift;
  }
  GlobalHotkey letter(Qt::Key_A, [] {});
  EXPECT_FALSE(letter.active());
  EXPECT_EQ(letter.unavailable_reason(), QStringLiteral("seules les touches F1 à F24 peuvent être globales"));
}

}  // namespace
}  // namespace orvalis
