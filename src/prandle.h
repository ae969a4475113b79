// The rule texts that tell the supported AI coding clients to use this system's code
// tools, and where and how each client's text is written into a user's project.
//
// Data only: the module defines constants and has no operations, and nothing in the
// system reads them. The writer of rule files, which lies outside the system, takes the
// entry of CLIENT_RULES for a key of SUPPORTED_CLIENTS and uses its four fields.
//
// Other programs write these texts into projects, so they are fixed byte for byte:
// UTF-8 (the dash in the headings is U+2014), every line, the last included, ending in
// one line feed. CLAUDE_RULES, GEMINI_RULES and WINDSURF_RULES begin with an empty line;
// CURSOR_RULES and COPILOT_RULES do not. The tool names in the texts (search_codebase,
// dependency_graph, list_directory, delta_update, index_file, cache_stats) are those
// under which the host server offers the coding tools; COPILOT_RULES names them with
// the prefix "mcp_corvane_pip_", all but one "index_file".
#ifndef VEXIL_PRANDLE_H_
#define VEXIL_PRANDLE_H_

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

namespace prandle {

// Cursor: a front-matter block between two "---" lines that applies the rule always,
// then Markdown (37 lines).
extern const std::string_view CURSOR_RULES;
// Claude (12 lines).
extern const std::string_view CLAUDE_RULES;
// Gemini (12 lines).
extern const std::string_view GEMINI_RULES;
// Windsurf (12 lines).
extern const std::string_view WINDSURF_RULES;
// GitHub Copilot (11 lines).
extern const std::string_view COPILOT_RULES;

// Where one client's rule text goes and how it is written. Fields in the order a
// rule's map form sets them.
struct ClientRule {
  // The file to write, relative to the project root, with "/" as separator.
  std::string_view path;
  // The rule text: the constant above for this client.
  std::string_view content;
  // "create": the file is written whole with the content; "append": the content is
  // added at the end of the file.
  std::string_view mode;
  // A label for the user.
  std::string_view description;
};

inline constexpr std::size_t kSupportedClientCount = 5;

// Client key to rule, in this order:
//   "cursor"   ".cursor/rules/corvane.mdc"        CURSOR_RULES   "create"
//   "claude"   "CLAUDE.md"                        CLAUDE_RULES   "append"
//   "gemini"   "GEMINI.md"                        GEMINI_RULES   "append"
//   "copilot"  ".github/copilot-instructions.md"  COPILOT_RULES  "append"
//   "windsurf" ".windsurfrules"                   WINDSURF_RULES "append"
// Each description names the client and its path, e.g. "Cursor rules
// (.cursor/rules/corvane.mdc)", "GitHub Copilot instructions
// (.github/copilot-instructions.md)".
extern const std::array<std::pair<std::string_view, ClientRule>, kSupportedClientCount>
    CLIENT_RULES;

// The keys of CLIENT_RULES in their order: "cursor", "claude", "gemini", "copilot",
// "windsurf".
extern const std::array<std::string_view, kSupportedClientCount> SUPPORTED_CLIENTS;

}  // namespace prandle

#endif  // VEXIL_PRANDLE_H_
