/*
 * Judges and replaces each character as a decoded code point, so a multi-byte character yields one
 * underscore.
 */
#include "common/agent_id.h"

#include "common/text.h"

namespace common {

std::string safe_agent_id(std::string_view agent_id) {
  std::string safe;
  safe.reserve(agent_id.size());
  for (char32_t c : to_code_points(agent_id)) {
    append_code_point(safe, is_alnum(c) || c == U'_' || c == U'-' ? c : U'_');
  }
  return safe;
}

}  // namespace common
