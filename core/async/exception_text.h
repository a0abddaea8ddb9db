#pragma once
// The text of a caught exception, as shown to the doctor: the message of a
// std::exception (French by this program's convention), "erreur inconnue" for
// anything else. Header only; any thread; throws nothing but std::bad_alloc.
#include <exception>
#include <string>

namespace orvalis {

inline std::string error_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "erreur inconnue";
  }
}

// Inside a catch block: the text of the exception being handled.
inline std::string current_error_text() { return error_text(std::current_exception()); }

}  // namespace orvalis
