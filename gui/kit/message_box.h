#pragma once
// Modal message boxes (error, warning, information, and a question answered
// « Oui » or « Non ») shown on the UI thread. Each returns once the doctor has
// closed the box: true when a question was answered « Oui » (and for the boxes
// that ask nothing), false for « Non » or a question closed without an answer.
// Whoever builds the window may hand it another MessageBoxFn (a recorder that
// turns the event loop, in the tests and the tools), so that nothing waits for a
// click. Nothing here throws.
#include <QString>
#include <functional>

class QWidget;

namespace orvalis {

enum class BoxKind { error, warning, information, question };

// The real box, on screen. A question's default button, and Escape, is « Non ».
bool show_message_box(QWidget* parent, BoxKind kind, const QString& title, const QString& text);

// Whether a box on this display can reach a person: not on Qt's platforms without
// a screen (offscreen, minimal), where it would wait for a click that cannot come.
// Needs the QGuiApplication.
bool boxes_reach_a_person();

// How a window shows its boxes (show_message_box unless told otherwise).
using MessageBoxFn = std::function<bool(QWidget*, BoxKind, const QString&, const QString&)>;

}  // namespace orvalis
