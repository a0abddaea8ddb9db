#include "core/base/system_error_text.h"

namespace orvalis {

// The system's codes are errno values, which the standard library maps itself.
std::error_condition system_condition(const std::error_code& ec) { return ec.default_error_condition(); }

}  // namespace orvalis
