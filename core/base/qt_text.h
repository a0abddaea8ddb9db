#pragma once
// UTF-8 text of the program's core (std::string, literals) as a QString for the
// widgets. Header only; any thread.
#include <QString>

#include <string_view>

namespace orvalis {

inline QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace orvalis
