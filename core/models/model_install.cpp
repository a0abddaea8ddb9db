/*
 * Installs the voice-activity and transcription models into the models folder; each file takes its
 * final name only after it passes its checks. install_models walks the list from
 * missing_model_files. The download lambda either copies from plan.source_dir or fetches into the
 * part file. report and ticker turn transfer, check and conversion progress into InstallProgress
 * callbacks, and reject deletes a file that failed a check. The 16-bit transcription source is
 * checked by SHA-1 and layout, renamed, converted into a .tmp file, checked again and renamed into
 * place, then the source is removed. A function-local mutex serialises calls.
 */
#include "core/models/model_install.h"

#include <cstdlib>
#include <mutex>

#include "core/base/system_error_text.h"
#include "core/base/paths.h"
#include "core/models/model_errors.h"
#include "core/models/model_import.h"

namespace orvalis {
namespace fs = std::filesystem;

namespace {

const char* const WHISPER_LABEL = "modèle de transcription";
const char* const VAD_LABEL = "modèle de détection de la parole";

// An unset variable and an empty one both fall back, so an empty override brings back the built-in
// address.
std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::string(fallback);
}

// Appends to the whole file name instead of replacing its extension: "ggml-small.bin" becomes
// "ggml-small.bin.part".
fs::path with_suffix(const fs::path& p, const char* suffix) {
  fs::path out = p;
  out += suffix;
  return out;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

void rename_into_place(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) {
    throw std::runtime_error("Impossible de mettre en place le fichier " + path_utf8(to) + " : " + system_error_fr(ec) + ".");
  }
}

// Deletes a downloaded (or copied) file that failed its check and rethrows with the
// advice.
[[noreturn]] void reject(const fs::path& file, const std::string& why, const ModelPlan& plan) {
  // The file is removed before the throw in both branches, so a later run cannot reuse a rejected
  // file.
  remove_quietly(file);
  // The advice depends on where the file came from: a copied file is blamed on the folder, a
  // downloaded one must be fetched again.
  if (!plan.source_dir.empty()) {
    throw std::runtime_error(why + " La copie a été supprimée : le fichier du dossier " + path_utf8(plan.source_dir) +
                             " n'est pas le modèle attendu.");
  }
  throw std::runtime_error(why + " Le fichier a été supprimé : relancez le téléchargement.");
}

}  // namespace

ModelPlan model_plan_for(const Storage& storage) {
  ModelPlan plan;
  plan.dir = storage.models();
  plan.io = &storage.io();
  // Only the addresses can be overridden; the checksums stay the built-in ones, so a mirror must
  // serve the same bytes.
  plan.whisper_url = env_or(WHISPER_URL_ENV, WHISPER_SOURCE_URL);
  plan.whisper_sha1 = WHISPER_SOURCE_SHA1;
  plan.vad_url = env_or(VAD_URL_ENV, VAD_MODEL_URL);
  return plan;
}

std::vector<std::string> missing_model_files(const ModelPlan& plan) {
  std::vector<std::string> missing;
  std::error_code ec;
  // The voice-activity file comes first; this order is the install order and sets file_index.
  for (const char* name : {VAD_MODEL_FILE, WHISPER_MODEL_FILE}) {
    // An error from is_regular_file also counts the file as missing.
    if (!fs::is_regular_file(plan.dir / name, ec)) missing.emplace_back(name);
  }
  return missing;
}

std::string describe_progress(const InstallProgress& p) {
  // The "(i/n)" suffix appears only when this run installs more than one file.
  const std::string of = p.file_count > 1 ? " (" + std::to_string(p.file_index) + "/" + std::to_string(p.file_count) + ")" : "";
  switch (p.step) {
    case InstallProgress::Step::download: {
      std::string s = "Téléchargement du " + p.label + of + " : " + format_megabytes(p.transfer.done);
      if (p.transfer.total > 0) s += " sur " + format_megabytes(p.transfer.total);
      if (p.transfer.bytes_per_second > 0) {
        s += " — " + format_megabytes(static_cast<std::uint64_t>(p.transfer.bytes_per_second)) + "/s";
      }
      return s;
    }
    case InstallProgress::Step::copy: {
      std::string s = "Copie du " + p.label + of + " : " + format_megabytes(p.transfer.done);
      if (p.transfer.total > 0) s += " sur " + format_megabytes(p.transfer.total);
      return s;
    }
    case InstallProgress::Step::verify:
      return "Vérification du " + p.label + of + "…";
    case InstallProgress::Step::convert: {
      // Example: done 244 MB of a 488 MB total gives 50 %; a total of 0 gives 0 instead of
      // dividing by zero.
      const int pct = p.transfer.total ? static_cast<int>(100 * p.transfer.done / p.transfer.total) : 0;
      return "Préparation du " + p.label + " pour cet ordinateur (8 bits)… " + std::to_string(pct) + " %";
    }
  }
  // Reached only for a Step value outside the listed enumerators.
  return {};
}

void install_models(const ModelPlan& plan, const std::function<void(const InstallProgress&)>& on_progress,
                    std::stop_token stop) {
  // One installation at a time: a download cancelled a moment ago may still be
  // closing its partial file when the doctor starts the next one.
  static std::mutex one_at_a_time;
  const std::lock_guard lock(one_at_a_time);
  std::error_code ec;
  fs::create_directories(plan.dir, ec);
  if (ec) {
    throw std::runtime_error("Impossible de créer le dossier des modèles " + path_utf8(plan.dir) + " : " +
                             system_error_fr(ec) + ".");
  }
  // The list is taken once, so count stays the same in every report of this run.
  const auto missing = missing_model_files(plan);
  const int count = static_cast<int>(missing.size());
  int index = 0;

  auto report = [&](InstallProgress::Step step, const char* label, const TransferProgress& t) {
    if (on_progress) on_progress(InstallProgress{step, index, count, label, t});
  };
  auto ticker = [&](InstallProgress::Step step, const char* label) {
    // The inner lambda captures step and label by value because it outlives the ticker call. It
    // returns false once stop is requested, which is how file_sha1 and quantize_whisper_q8_0 are
    // told to cancel.
    return [&, step, label](std::uint64_t done, std::uint64_t total) {
      report(step, label, TransferProgress{done, total, 0});
      return !stop.stop_requested();
    };
  };
  auto download = [&](const std::string& url, const fs::path& part, std::uint64_t reserve, std::uint64_t max_bytes,
                      const char* label) {
    if (!plan.source_dir.empty()) {  // from a folder: the part is the file's copy
      // In folder mode the source file is named by the part's stem, so "<name>.part" is filled
      // from "<source_dir>/<name>", and the url is not used.
      copy_to_part(*plan.io, plan.source_dir / part.stem(), part, max_bytes, reserve,
                   [&, label](const TransferProgress& t) { report(InstallProgress::Step::copy, label, t); }, stop);
      return;
    }
    DownloadRequest req;
    req.url = url;
    req.part_file = part;
    req.io = plan.io;
    req.max_bytes = max_bytes;
    req.reserve_after = reserve;
    req.stop = stop;
    req.retry_delay = plan.retry_delay;
    // The callback refers to report by reference, so download_to_part must not keep it past this
    // call.
    req.on_progress = [&, label](const TransferProgress& t) { report(InstallProgress::Step::download, label, t); };
    download_to_part(req);
  };

  for (const auto& name : missing) {
    ++index;
    const fs::path final_path = plan.dir / name;
    if (name == VAD_MODEL_FILE) {
      const fs::path part = with_suffix(final_path, ".part");
      // At most the known size plus the margin is accepted, and no extra free space is reserved
      // for this file.
      download(plan.vad_url, part, 0, plan.vad_size + VAD_DOWNLOAD_MARGIN, VAD_LABEL);
      report(InstallProgress::Step::verify, VAD_LABEL, {});
      try {
        verify_vad_file(part, plan.vad_size);
      } catch (const std::runtime_error& e) {
        reject(part, e.what(), plan);
      }
      // This hash runs without a progress ticker, so a stop is not noticed while it is computed.
      if (file_sha256(part) != plan.vad_sha256) {
        reject(part, "Le fichier téléchargé est altéré (somme de contrôle SHA-256 incorrecte).", plan);
      }
      // continue skips the steps below, which handle only the transcription model.
      rename_into_place(part, final_path);
      continue;
    }

    // Whisper: the verified 16-bit file may be left from an earlier run whose
    // conversion did not finish; it is checked again before use.
    const fs::path source = plan.dir / WHISPER_SOURCE_FILE;
    const fs::path part = with_suffix(source, ".part");
    // A source left by an earlier run is checked where it is and nothing is downloaded; otherwise
    // the part is downloaded and checked.
    const bool have_source = fs::is_regular_file(source, ec);
    const fs::path to_check = have_source ? source : part;
    if (!have_source)
      download(plan.whisper_url, part, plan.conversion_reserve, plan.whisper_max_bytes, WHISPER_LABEL);
    report(InstallProgress::Step::verify, WHISPER_LABEL, {});
    // The SHA-1 check comes before the layout check; a failure in either deletes to_check,
    // including a leftover source.
    const std::string sha1 = file_sha1(to_check, ticker(InstallProgress::Step::verify, WHISPER_LABEL));
    if (sha1 != plan.whisper_sha1) {
      reject(to_check, "Le fichier téléchargé est altéré (somme de contrôle SHA-1 incorrecte).", plan);
    }
    try {
      verify_whisper_file(to_check, plan.whisper_shape, WeightType::f16);
    } catch (const std::runtime_error& e) {
      reject(to_check, e.what(), plan);
    }
    // The part takes the source name only after both checks, so a later run that finds the source
    // can trust it once it is checked again.
    if (!have_source) rename_into_place(part, source);

    const fs::path converted = with_suffix(final_path, ".tmp");
    // Per its contract, the conversion leaves nothing at converted when it fails or is cancelled,
    // while source stays for the next run.
    quantize_whisper_q8_0(*plan.io, source, converted, ticker(InstallProgress::Step::convert, WHISPER_LABEL));
    try {
      verify_whisper_file(converted, plan.whisper_shape, WeightType::q8_0);
    } catch (const std::runtime_error& e) {
      // Unlike reject, this keeps the source: only the bad output is deleted, and the original
      // error is rethrown unchanged.
      remove_quietly(converted);
      throw;
    }
    rename_into_place(converted, final_path);
    // The source is removed only once the final file is in place; a failure of this removal is
    // silent.
    remove_quietly(source);
  }
}

}  // namespace orvalis
