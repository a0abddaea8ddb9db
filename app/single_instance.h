#pragma once
// One program at a time per base folder. Two copies over the same folder would both
// record into it, resend its pending letters and turn its interrupted recordings into
// audio.wav. The first start takes a lock file in the base folder (".orvalis.lock")
// and listens on a local socket whose name comes from the folder's canonical path
// (another base folder, another program); a later start that finds the lock taken
// asks the running one, through that socket, to bring its window to the front, and
// ends.
//
// The lock never goes stale by age: the one left by a crash or a kill is taken over
// because its process is gone, or because its process number now belongs to a
// program of another name (QLockFile compares both), or after a reboot. A lock whose
// process number belongs to a program of the same name, which does not answer, is
// removed only when nobody holds it open (QLockFile's native lock: flock/fcntl on
// POSIX systems, the open handle on Windows), so a running copy's lock never is.
// The socket is the user's alone; a socket file left by a crash is removed once the
// lock is ours, before listening.
//
// A disk that cannot be written (full, read-only) makes no lock file; the program
// still opens there so that the doctor can read the consultations, and the socket
// alone then keeps a later start from running beside it.
//
// Threads: UI thread only (the socket server answers from its event loop). Nothing
// here throws.
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

class QLocalSocket;
class QWidget;

namespace orvalis {

// The lock file's name in the base folder.
inline constexpr const char* INSTANCE_LOCK_FILE = ".orvalis.lock";

// How long a later start waits for the running program to answer (or to end and
// leave its lock) before saying that it does not answer.
inline constexpr std::chrono::seconds INSTANCE_ANSWER_BOUND{5};

class SingleInstance : public QObject {
 public:
  enum class Start {
    first,            // the lock is ours and the socket listens
    already_running,  // another program holds the lock
    lock_failed,      // the lock file cannot be made (rights, full disk): see error_text(), disk_fault()
  };
  enum class Ask {
    shown,         // the running program answered: its window comes to the front
    became_first,  // it ended meanwhile, or its lock was abandoned: the lock is now ours
    no_answer,     // it holds the lock and does not answer
    lock_failed,   // the lock file cannot be made: see error_text()
  };

  // Nothing is touched until acquire().
  explicit SingleInstance(const std::filesystem::path& base, QObject* parent = nullptr);
  // Stops listening and gives the lock back (the lock file goes).
  ~SingleInstance() override;

  // Takes the base folder's lock without waiting; on success, listens.
  Start acquire();

  // After acquire() said already_running: until `bound`, asks the lock's holder to
  // bring its window to the front, and takes the lock if it ends meanwhile. At the
  // bound, takes over a lock nobody holds open any more. Blocks the calling thread.
  Ask ask_running_to_show(std::chrono::milliseconds bound = INSTANCE_ANSWER_BOUND);

  // After lock_failed on a disk that cannot be written (disk_fault()): asks a program
  // already open over the folder to bring its window to the front (shown), or else
  // listens for later starts without the lock (became_first). Blocks the calling
  // thread while it waits for an answer.
  Ask go_on_without_lock();

  // What a later start's request does: `show` runs for each request while `owner`
  // exists (a request that came before runs now). Once `owner` is gone the socket
  // closes, and later starts wait for the lock instead of an answer.
  void on_show_request(std::function<void()> show, QObject& owner);

  bool listening() const { return server_.isListening(); }
  // Why the lock or the socket failed, in French (empty when nothing failed).
  QString error_text() const { return error_; }
  // When the lock file could not be made because the disk cannot be written: what
  // is wrong with it, in French ("disque plein", "disque en lecture seule"); empty
  // when nothing failed or when the folder refused it otherwise (its rights).
  QString disk_fault() const { return disk_fault_; }
  // The lock's holder as it wrote itself in the lock file (0 when unreadable).
  qint64 holder_pid() const;
  QString lock_path() const { return lock_.fileName(); }
  const std::filesystem::path& base() const { return base_; }
  QString server_name() const { return name_; }

  // The socket's name for a base folder: "orvalis-" and a digest of its canonical
  // path (without case on Windows).
  static QString server_name_for(const std::filesystem::path& base);

 private:
  bool take_lock();
  void listen();
  bool ask_once(const QDeadlineTimer& deadline);
  void answer(QLocalSocket* peer);
  void request_show();

  std::filesystem::path base_;
  QLockFile lock_;
  QString name_;
  QLocalServer server_;
  QString error_;
  QString disk_fault_;
  std::function<void()> show_;
  QPointer<QObject> owner_;
  bool show_waiting_ = false;
};

// What a start does with the base folder's lock.
struct BaseFolderClaim {
  // The start ends with this status (0 once the running program's window came to
  // the front); nothing when this process goes on as the folder's one program.
  std::optional<int> exit_code;
  // Why a start that ends with a failure cannot go on, in French, for a box the
  // doctor reads before it ends.
  QString refusal;
  // The start goes on although nothing can be saved in the base folder (a full or
  // read-only disk): what the doctor is told, in French.
  QString unsaved;
};

// Title of the box of a start that cannot go on.
inline constexpr const char* START_REFUSED_TITLE = "Orvalis ne peut pas s'ouvrir";

// What main does with the base folder's lock at start; every message also goes to
// standard error.
BaseFolderClaim claim_base_folder(SingleInstance& instance);

// Brings a top-level window to the front: out of the taskbar when minimised (keeping
// it maximised if it was), shown, raised and activated; a modal dialog open over it
// (the login) comes with it.
void bring_to_front(QWidget& window);

// The platform's part (single_instance_xcb.cpp, single_instance_win.cpp).
//
// Asks for `top` to come to the front as the person's own request, which the
// system does not take for a program stealing the focus: on X11 an activation at
// the current time through the window manager (or a raise and a focus without
// one); on Windows Qt's activation is enough once allowed (below).
void activate_as_requested_by_the_user(QWidget& top);
// Lets the program of process `pid` take the foreground, which Windows allows only
// when the program in front (this one, just started by the doctor) says so. Nothing
// to do on X11.
void allow_to_take_foreground(qint64 pid);

}  // namespace orvalis
