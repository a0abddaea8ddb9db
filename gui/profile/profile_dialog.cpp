/*
 * Builds the doctor profile dialog: a radio button for each catalogue specialty, a name field,
 * editable combo boxes for the title and the societies, a signature preview, a status line and the
 * buttons. The constructor fills these from the given profile or DEFAULT_PROFILE. spec_var_ holds
 * the selected specialty key and stays empty while a stored specialty is outside the catalogue. A
 * specialty click resets both combos through _on_specialty, and any text change reruns
 * _refresh_preview. _do_save checks the fields, builds the profile with make_profile and calls the
 * saver; only once it returns is result_ set and the dialog accepted, and in force mode reject and
 * close do nothing until then.
 */
#include "gui/profile/profile_dialog.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>
#include <exception>

#include "core/base/text_util.h"
#include "core/base/qt_text.h"
#include "gui/kit/theme.h"

namespace orvalis {
namespace {

// Fixed dialog size; set_up_window also uses both values to centre the dialog on the primary
// screen.
constexpr int kWidth = 560;
constexpr int kHeight = 640;

// All text passed to the core functions goes through here as UTF-8 bytes.
std::string utf8(const QString& s) { return s.toUtf8().toStdString(); }

// The theme's body font at another size or weight.
QFont ui_font(int points, bool bold = false) {
  QFont f = FONT_BODY();
  f.setPointSize(points);
  f.setBold(bold);
  return f;
}

// The member's text when it is one; `fallback` when missing or not a text.
std::string member_or(const DoctorProfile& p, const char* key, std::string_view fallback) {
  // Only a string member counts: {"doctor_name": 3}, a missing key or a profile that is not an
  // object all give `fallback`.
  if (p.is_object()) {
    auto it = p.find(key);
    if (it != p.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(fallback);
}

// The :pressed rule repeats the same colours, so a flat button keeps its look while held down.
QPushButton* _btn(QWidget* parent, const QString& text, const QString& bg,
                  const QString& fg = QStringLiteral("white")) {
  auto* b = new QPushButton(text, parent);
  b->setFont(ui_font(10, true));
  b->setCursor(Qt::PointingHandCursor);
  b->setFlat(true);
  const QString style = QStringLiteral(
                            "QPushButton { background: %1; color: %2; border: 0; padding: 6px 14px; }"
                            "QPushButton:pressed { background: %1; color: %2; }")
                            .arg(bg, fg);
  b->setStyleSheet(style);
  return b;
}

QLineEdit* _entry(QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setFont(ui_font(10));
  return e;
}

QComboBox* _combo(QWidget* parent) {
  auto* c = new QComboBox(parent);
  // Editable so the doctor can type any text; NoInsert keeps what is typed out of the list of
  // choices.
  c->setEditable(true);
  c->setInsertPolicy(QComboBox::NoInsert);
  // The list only offers choices: what the doctor types stays as typed. Qt's default
  // completer would complete inline and ignoring case ("Chirurgie de la Main" would
  // become the longer "Chirurgie de la Main et du Poignet").
  c->setCompleter(nullptr);
  c->setFont(ui_font(10));
  return c;
}

}  // namespace

// Bold labels use the text colour and plain ones the muted colour; the margins set them apart from
// the field above.
QLabel* ProfileDialog::_lbl(QWidget* parent, const QString& text, bool bold) {
  auto* l = new QLabel(text, parent);
  l->setFont(ui_font(10, bold));
  l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  l->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; margin-top: 8px; margin-bottom: 2px; }")
                       .arg(bold ? C_TEXT : C_MUTED, C_BG));
  return l;
}

ProfileDialog::ProfileDialog(ProfileSaver saver, const std::optional<DoctorProfile>& given,
                             bool force, QWidget* parent, LexiconOpener open_lexicon)
    : QDialog(parent), saver_(std::move(saver)), open_lexicon_(std::move(open_lexicon)), force_(force) {
  // 1. Working copy: the given profile, or the default one when none (or an empty one).
  const DoctorProfile profile = (given && given->is_object() && !given->empty()) ? *given : DEFAULT_PROFILE;

  // 2. Window.
  set_up_window();
  // No margins or spacing: the header spans the full width, and the body below it takes the spare
  // height (stretch 1).
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(build_header());

  // Body.
  auto* body = new QFrame(this);
  body->setObjectName(QStringLiteral("profile_body"));
  body->setStyleSheet(QStringLiteral("QFrame#profile_body { background: %1; }").arg(C_BG));
  auto* bl = new QVBoxLayout(body);
  bl->setContentsMargins(20, 14, 20, 14);
  bl->setSpacing(0);
  outer->addWidget(body, 1);

  // First values.
  const bool has_specialty = profile.contains("specialty");
  const std::string wanted = member_or(profile, "specialty", "");
  const Specialty* spec = has_specialty ? find_specialty(wanted) : &SPECIALTIES[0];
  // Empty when no specialty matched; _do_save then refuses to save until the doctor clicks one.
  spec_var_ = spec ? std::string(spec->key) : std::string();

  build_specialty_choice(body, bl, spec);
  // With an unknown specialty the combos still get the first entry's lists, so they are never left
  // without choices.
  build_fields(body, bl, profile, spec ? *spec : SPECIALTIES[0]);
  // `wanted` lets the status line name the stored key that was not found.
  build_preview_and_status(body, bl, wanted, spec != nullptr);
  bl->addWidget(build_buttons(body));
  bl->addStretch(1);

  // Every change of the three fields, typed or set, refreshes the preview.
  connect(name_edit_, &QLineEdit::textChanged, this, [this] { _refresh_preview(); });
  connect(title_box_, &QComboBox::editTextChanged, this, [this] { _refresh_preview(); });
  connect(soc_box_, &QComboBox::editTextChanged, this, [this] { _refresh_preview(); });
  // The texts set in build_fields came before these connections, so the first preview is drawn
  // here.
  _refresh_preview();
}

void ProfileDialog::set_up_window() {
  setWindowTitle(QStringLiteral("⚙️  Configuration du profil médecin"));
  // Stays above other windows and blocks every window of the application while open.
  setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setWindowModality(Qt::ApplicationModal);
  setModal(true);
  setFixedSize(kWidth, kHeight);
  // Without a primary screen the position is left to Qt; otherwise only the screen's width and
  // height place the dialog.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect g = screen->geometry();
    move((g.width() - kWidth) / 2, (g.height() - kHeight) / 2);
  }
}

QFrame* ProfileDialog::build_header() {
  auto* header = new QFrame(this);
  header->setObjectName(QStringLiteral("profile_header"));
  header->setStyleSheet(QStringLiteral("QFrame#profile_header { background: %1; }").arg(C_SIDEBAR));
  auto* hl = new QVBoxLayout(header);
  hl->setContentsMargins(16, 12, 16, 12);
  hl->setSpacing(2);
  auto* title = new QLabel(QStringLiteral("⚙️  Configuration du profil médecin"), header);
  title->setFont(ui_font(13, true));
  title->setStyleSheet(QStringLiteral("color: white; background: %1;").arg(C_SIDEBAR));
  title->setAlignment(Qt::AlignCenter);
  hl->addWidget(title);
  // The subtitle exists only in first-time mode, so subtitle_label() is null otherwise.
  if (force_) {
    subtitle_ = new QLabel(
        QStringLiteral("Paramétrage initial requis — données professionnelles uniquement (RGPD)"), header);
    subtitle_->setFont(ui_font(9));
    subtitle_->setStyleSheet(QStringLiteral("color: #94A3B8; background: %1;").arg(C_SIDEBAR));
    subtitle_->setAlignment(Qt::AlignCenter);
    hl->addWidget(subtitle_);
  }
  return header;
}

void ProfileDialog::build_specialty_choice(QWidget* body, QVBoxLayout* bl, const Specialty* spec) {
  bl->addWidget(_lbl(body, QStringLiteral("Spécialité chirurgicale"), true));
  auto* box = new QFrame(body);
  box->setObjectName(QStringLiteral("specialty_box"));
  box->setStyleSheet(QStringLiteral("QFrame#specialty_box { background: %1; border: 1px solid %2; }"
                                    "QRadioButton { background: %1; padding: 5px 14px; }"
                                    "QRadioButton:hover { background: #EEF6FB; }")
                         .arg(C_PANEL, C_BORDER));
  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(1, 1, 1, 1);
  grid->setSpacing(0);
  // Exclusive, so checking one button unchecks the others; no button is checked when spec is null.
  spec_group_ = new QButtonGroup(this);
  spec_group_->setExclusive(true);
  for (std::size_t i = 0; i < SPECIALTIES.size(); ++i) {
    const Specialty& s = SPECIALTIES[i];
    // A button reads "&" as the mark of a keyboard shortcut: "Hanche & Genou" would
    // show "Hanche _Genou". Doubled, it is shown as itself.
    auto* rb = new QRadioButton(qs(s.label).replace(QLatin1Char('&'), QStringLiteral("&&")), box);
    rb->setFont(ui_font(10));
    rb->setCursor(Qt::PointingHandCursor);
    rb->setObjectName(QStringLiteral("specialty_") + qs(s.key));
    spec_group_->addButton(rb);
    // Two columns filled row by row: index 0 goes to (0, 0), 1 to (0, 1), 2 to (1, 0).
    grid->addWidget(rb, static_cast<int>(i / 2), static_cast<int>(i % 2), Qt::AlignLeft);
    // Key and button pairs in catalogue order, searched by specialty_button.
    radios_.emplace_back(std::string(s.key), rb);
    if (spec && s.key == spec->key) rb->setChecked(true);
    const std::string key(s.key);
    // The key is captured by value, so each button calls _on_specialty with its own key.
    connect(rb, &QRadioButton::clicked, this, [this, key] { _on_specialty(key); });
  }
  bl->addWidget(box);
  bl->addSpacing(4);
}

void ProfileDialog::build_fields(QWidget* body, QVBoxLayout* bl, const DoctorProfile& profile,
                                 const Specialty& lists) {
  bl->addWidget(_lbl(body, QStringLiteral("Nom du médecin (ex : Dr Jeanne Valdrec)"), true));
  name_edit_ = _entry(body);
  name_edit_->setObjectName(QStringLiteral("name_edit"));
  // "Dr " when no name is stored, so the doctor types straight after the title.
  name_edit_->setText(qs(member_or(profile, "doctor_name", "Dr ")));
  bl->addWidget(name_edit_);
  bl->addSpacing(2);

  bl->addWidget(_lbl(body, QStringLiteral("Intitulé de spécialité (affiché dans le courrier)"), true));
  title_box_ = _combo(body);
  title_box_->setObjectName(QStringLiteral("title_box"));
  bl->addWidget(title_box_);
  bl->addSpacing(2);

  bl->addWidget(_lbl(body, QStringLiteral("Sociétés savantes / titres complémentaires"), true));
  soc_box_ = _combo(body);
  soc_box_->setObjectName(QStringLiteral("societies_box"));
  bl->addWidget(soc_box_);
  bl->addSpacing(2);

  // The lists come first: set_options clears both combos, which would wipe a text set before it.
  set_options(lists);
  // Members missing from the profile take the first catalogue entry's defaults, whichever
  // specialty is selected.
  title_box_->setEditText(qs(member_or(profile, "specialty_title", SPECIALTIES[0].title_default)));
  soc_box_->setEditText(qs(member_or(profile, "societies", SPECIALTIES[0].societies_default)));
}

// The signature preview, and under it the status line; `known` false: the stored
// specialty `unknown` is outside the catalogue, and the doctor has to pick one.
void ProfileDialog::build_preview_and_status(QWidget* body, QVBoxLayout* bl, const std::string& unknown,
                                             bool known) {
  bl->addWidget(_lbl(body, QStringLiteral("Aperçu de la signature du courrier"), false));
  preview_ = new QLabel(body);
  preview_->setObjectName(QStringLiteral("signature_preview"));
  QFont mono(QStringLiteral("Consolas"), 8);
  // Monospace hint for when Consolas is missing; the plain text format keeps the signature from
  // being read as markup.
  mono.setStyleHint(QFont::Monospace);
  preview_->setFont(mono);
  preview_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  preview_->setTextFormat(Qt::PlainText);
  preview_->setWordWrap(true);
  preview_->setMaximumWidth(490 + 22);
  preview_->setStyleSheet(
      QStringLiteral("QLabel { color: #374151; background: #F8F8F8; border: 1px solid #D1D5DB; padding: 8px 10px; }"));
  bl->addWidget(preview_, 0, Qt::AlignLeft);

  status_ = new QLabel(body);
  status_->setObjectName(QStringLiteral("profile_status"));
  status_->setFont(ui_font(9));
  status_->setWordWrap(true);
  status_->setMaximumWidth(490);
  status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  status_->setStyleSheet(QStringLiteral("QLabel { color: #DC2626; background: %1; margin-top: 8px; }")
                             .arg(C_BG));
  bl->addWidget(status_);
  if (!known) {
    // A stored specialty outside the catalogue: the doctor has to pick one.
    status_->setText(unknown.empty() ? QStringLiteral("⚠  Spécialité inconnue — choisissez votre spécialité chirurgicale.")
                                    : QStringLiteral("⚠  Spécialité « %1 » inconnue — choisissez votre spécialité "
                                                     "chirurgicale.")
                                          .arg(qs(unknown)));
  }
}

QFrame* ProfileDialog::build_buttons(QWidget* body) {
  auto* row = new QFrame(body);
  row->setStyleSheet(QStringLiteral("background: %1;").arg(C_BG));
  auto* rl = new QHBoxLayout(row);
  rl->setContentsMargins(0, 8, 0, 0);
  rl->setSpacing(0);
  save_btn_ = _btn(row, QStringLiteral("✓  Enregistrer"), C_SUCCESS);
  save_btn_->setObjectName(QStringLiteral("save_button"));
  // None of the buttons becomes the dialog's default button when it gets focus, so Enter alone is
  // not tied to Save.
  save_btn_->setAutoDefault(false);
  rl->addSpacing(8);
  rl->addWidget(save_btn_);
  rl->addSpacing(8);
  connect(save_btn_, &QPushButton::clicked, this, [this] { _do_save(); });
  // No Cancel in first-time mode, so cancel_button() is null there.
  if (!force_) {
    cancel_btn_ = _btn(row, QStringLiteral("Annuler"), C_BORDER, QStringLiteral("#374151"));
    cancel_btn_->setObjectName(QStringLiteral("cancel_button"));
    cancel_btn_->setAutoDefault(false);
    rl->addWidget(cancel_btn_);
    rl->addSpacing(8);
    connect(cancel_btn_, &QPushButton::clicked, this, [this] { reject(); });
  }
  rl->addStretch(1);
  // The button exists only with an opener; the opener gets this dialog as parent, so the lexicon
  // opens over it.
  if (open_lexicon_) {
    lexicon_btn_ = _btn(row, QStringLiteral("📖  Lexique"), C_ACCENT);
    lexicon_btn_->setObjectName(QStringLiteral("lexicon_button"));
    lexicon_btn_->setAutoDefault(false);
    rl->addWidget(lexicon_btn_);
    connect(lexicon_btn_, &QPushButton::clicked, this, [this] { open_lexicon_(this); });
  }
  return row;
}

// Linear search of radios_; null for a key not in the catalogue.
QRadioButton* ProfileDialog::specialty_button(std::string_view key) const {
  for (const auto& [k, rb] : radios_)
    if (k == key) return rb;
  return nullptr;
}

void ProfileDialog::set_options(const Specialty& s) {
  QStringList titles, socs;
  for (auto t : s.title_options) titles << qs(t);
  for (auto t : s.societies_options) socs << qs(t);
  // clear() and addItems() would emit editTextChanged with passing texts and rerun the preview;
  // signals stay blocked until the end of this scope.
  const QSignalBlocker b1(title_box_), b2(soc_box_);
  title_box_->clear();
  title_box_->addItems(titles);
  soc_box_->clear();
  soc_box_->addItems(socs);
}

void ProfileDialog::_on_specialty(const std::string& key) {
  // An unknown key is ignored and the current selection stays as it is.
  const Specialty* s = find_specialty(key);
  if (!s) return;
  spec_var_ = key;
  // Checks the button for calls made without a click too, so the radio selection follows
  // spec_var_.
  if (QRadioButton* rb = specialty_button(key)) rb->setChecked(true);
  set_options(*s);
  // Overwrites whatever the doctor typed in both combos with the specialty's defaults, also when
  // the already selected one is clicked.
  title_box_->setEditText(qs(s->title_default));
  soc_box_->setEditText(qs(s->societies_default));
  _refresh_preview();
}

void ProfileDialog::_refresh_preview() {
  // Uses the raw texts, untrimmed, so the preview follows each keystroke.
  preview_->setText(qs(_preview_signature(utf8(name_edit_->text()), utf8(title_box_->currentText()),
                                          utf8(soc_box_->currentText()))));
}

void ProfileDialog::_do_save() {
  // Trimmed, so a field holding only spaces counts as empty.
  const std::string name = strip_ws(utf8(name_edit_->text()));
  const std::string title = strip_ws(utf8(title_box_->currentText()));
  const std::string societies = strip_ws(utf8(soc_box_->currentText()));
  // The name and title are required; the societies may be empty.
  if (name.empty() || title.empty()) {
    status_->setText(QStringLiteral("⚠  Renseignez au minimum le nom et l'intitulé de spécialité."));
    return;
  }
  if (spec_var_.empty()) {
    status_->setText(QStringLiteral("⚠  Choisissez votre spécialité chirurgicale avant d'enregistrer."));
    return;
  }
  const DoctorProfile profile = make_profile(spec_var_, name, title, societies);
  // The saver runs on the UI thread and blocks until it returns; repaint() draws this text before
  // the call.
  status_->setText(QStringLiteral("Sauvegarde en cours…"));
  repaint();
  try {
    if (!saver_) throw std::runtime_error("Service non configuré.");
    saver_(profile);
  } catch (const std::exception& e) {
    status_->setText(QStringLiteral("Erreur serveur : ") + QString::fromUtf8(e.what()));
    return;
  } catch (...) {
    status_->setText(QStringLiteral("Erreur serveur : erreur inconnue"));
    return;
  }
  // Set before accept(), so closeEvent and result_profile() already see the saved profile.
  result_ = profile;
  accept();
}

void ProfileDialog::reject() {
  // Escape also reaches reject(), so in first-time mode it does nothing.
  if (force_) return;
  QDialog::reject();
}

void ProfileDialog::closeEvent(QCloseEvent* event) {
  // In first-time mode the window's close button is refused until a save succeeds.
  if (force_ && !result_) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

std::optional<DoctorProfile> show_profile_dialog(ProfileSaver saver,
                                                 const std::optional<DoctorProfile>& profile, bool force,
                                                 QWidget* parent, LexiconOpener open_lexicon) {
  ProfileDialog dialog(std::move(saver), profile, force, parent, std::move(open_lexicon));
  // Runs a nested event loop until the dialog is accepted, or rejected outside first-time mode.
  dialog.exec();
  return dialog.result_profile();
}

}  // namespace orvalis
