#pragma once
// Modal message boxes (error, warning, information) shown on the UI thread. Each
// returns once the doctor has closed the box. Tests route them to a recorder
// instead, so that nothing waits for a click.
#include <QString>
#include <functional>

class QWidget;

namespace orvalis {

enum class BoxKind { error, warning, information };

void show_message_box(QWidget* parent, BoxKind kind, const QString& title, const QString& text);

// Test seam: every box goes to `fn` instead of the screen (empty: the real boxes).
using MessageBoxFn = std::function<void(QWidget*, BoxKind, const QString&, const QString&)>;
void set_message_box_for_tests(MessageBoxFn fn);

}  // namespace orvalis
