#pragma once
// Modal message boxes (error, warning, information) shown on the UI thread. Each
// returns once the doctor has closed the box. Whoever builds the window may hand it
// another MessageBoxFn (a recorder that turns the event loop, in the tests and the
// tools), so that nothing waits for a click. Nothing here throws.
#include <QString>
#include <functional>

class QWidget;

namespace orvalis {

enum class BoxKind { error, warning, information };

// The real box, on screen.
void show_message_box(QWidget* parent, BoxKind kind, const QString& title, const QString& text);

// Whether a box on this display can reach a person: not on Qt's platforms without
// a screen (offscreen, minimal), where it would wait for a click that cannot come.
// Needs the QGuiApplication.
bool boxes_reach_a_person();

// How a window shows its boxes (show_message_box unless told otherwise).
using MessageBoxFn = std::function<void(QWidget*, BoxKind, const QString&, const QString&)>;

}  // namespace orvalis
