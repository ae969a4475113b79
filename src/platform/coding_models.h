// The coding record definitions: the chunk record that the chunking engine builds and
// the rest of the coding half reads as its map form, the language names, and the ratio
// that turns a chunk's length into its token estimate.
#ifndef VEXIL_PLATFORM_CODING_MODELS_H_
#define VEXIL_PLATFORM_CODING_MODELS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.h"

namespace platform {

// Estimated tokens per character of chunk text: a token is about four characters of
// source code.
inline constexpr double TOKENS_PER_CHAR_RATIO = 0.25;

// Language names as texts, so that a name compares equal to what language detection
// gives ("python" for ".py" files).
struct FileLanguage {
  static constexpr std::string_view PYTHON = "python";
  static constexpr std::string_view JAVASCRIPT = "javascript";
  static constexpr std::string_view TYPESCRIPT = "typescript";
  static constexpr std::string_view JAVA = "java";
  static constexpr std::string_view CPP = "cpp";
  static constexpr std::string_view C = "c";
  static constexpr std::string_view CSHARP = "csharp";
  static constexpr std::string_view GO = "go";
  static constexpr std::string_view RUST = "rust";
  static constexpr std::string_view RUBY = "ruby";
  static constexpr std::string_view PHP = "php";
  static constexpr std::string_view SWIFT = "swift";
  static constexpr std::string_view KOTLIN = "kotlin";
  static constexpr std::string_view HTML = "html";
  static constexpr std::string_view CSS = "css";
  static constexpr std::string_view SQL = "sql";
  static constexpr std::string_view SHELL = "shell";
  static constexpr std::string_view YAML = "yaml";
  static constexpr std::string_view JSON = "json";
  static constexpr std::string_view TOML = "toml";
  static constexpr std::string_view MARKDOWN = "markdown";
  static constexpr std::string_view XML = "xml";
  static constexpr std::string_view TEXT = "text";
  static constexpr std::string_view OTHER = "other";
};

// One semantic chunk of a source file. The eight fields below are always set; the
// optional fields are the ones the Python chunker adds ("signature", "parameters",
// "return_type", "calls", "external_imports"), kept exactly as given.
struct CodeChunk {
  // Throws common::TypeError when `optional_fields` is not a map or names a field
  // outside the optional ones ("CodeChunk got an unexpected keyword argument 'x'").
  CodeChunk(std::string hash_id, std::string content, std::string type, std::string name,
            std::int64_t start_line, std::int64_t end_line, std::string language,
            std::int64_t token_count, common::Json optional_fields = common::Json::object());

  // A new map holding every field under its own name: the eight fixed ones in the
  // order above, then the optional ones that were given, in the order
  // signature, parameters, return_type, calls, external_imports.
  common::Json to_dict() const;

  std::string hash_id;  // 64 lower-case hexadecimal digits
  std::string content;  // the line-numbered chunk text
  std::string type;
  std::string name;
  std::int64_t start_line;
  std::int64_t end_line;
  std::string language;
  std::int64_t token_count;
  common::Json optional_fields;  // a map; only the fields that were given
};

}  // namespace platform

#endif  // VEXIL_PLATFORM_CODING_MODELS_H_
