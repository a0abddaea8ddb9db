#pragma once
// The UI side of the generation step: the display step and the error display on
// the recording tab, in their fixed order. UI thread only.
#include <string>

#include "core/letters/generation.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace orvalis {

class WindowServices;
class RecordingTab;

// The widgets the generation step fills (owned by the main window).
struct GenerationTargets {
  WindowServices* window = nullptr;
  QLabel* consult_type_label = nullptr;
  QPlainTextEdit* result_box = nullptr;
  QPushButton* start_button = nullptr;
  QPushButton* stop_button = nullptr;
};

// Type label, result box, clipboard (the observation untrimmed), status,
// journal, toast in the type's colour, then Start enabled and Stop disabled. A
// letter whose files could not be written (save_error) is shown and copied all
// the same; the status line says it is not saved yet, without a toast.
void show_generation_display(const GenerationTargets& t, const GenerationDisplay& d);

// A letter kept to be sent again later: the status line says so, no box (the
// journal line and the count come from the pending letters), then Start enabled
// and Stop disabled.
void show_letter_kept_pending(const GenerationTargets& t, const std::string& error);

// "Erreur serveur : {error}" in C_DANGER, the error box "Erreur serveur", then
// Start enabled and Stop disabled.
void show_generation_failure(const GenerationTargets& t, const std::string& error);

// The callbacks of the generation thread, bound to these widgets.
GenerationUi make_generation_ui(const GenerationTargets& t);

}  // namespace orvalis

namespace orvalis {

class PendingLetters;

// The recording tab's generation step: a long enough transcript goes to the
// service on a thread of its own, under the session of the doctor logged in when
// it starts, and the outcome is shown on this tab while that session lasts. With
// `pending`, a letter that failed for a passing reason (or met another doctor's
// session) is kept to be sent again, and one whose files could not be written is
// kept to be written again.
void connect_generation(RecordingTab& tab, WindowServices& window, PendingLetters* pending = nullptr);

}  // namespace orvalis
