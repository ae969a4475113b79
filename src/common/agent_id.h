// The name under which an agent's files are kept.
#ifndef VEXIL_COMMON_AGENT_ID_H_
#define VEXIL_COMMON_AGENT_ID_H_

#include <string>
#include <string_view>

namespace common {

// The agent identifier with every code point that is not a letter (categories Lu, Ll,
// Lt, Lm, Lo), a character with a numeric value (Numeric_Type Decimal, Digit or
// Numeric), "_" or "-" replaced by one "_". It has as many code points as the
// identifier; identifiers that differ only in replaced characters share one name.
// Every store names its per-agent directory by it.
std::string safe_agent_id(std::string_view agent_id);

}  // namespace common

#endif  // VEXIL_COMMON_AGENT_ID_H_
