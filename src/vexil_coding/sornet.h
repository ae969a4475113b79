// The semantic chunking engine: detects a source file's language and splits its text
// into hashed, line-numbered CodeChunk records, by syntax tree for Python sources and
// as one whole-file chunk for everything else.
//
// The coding API drives it file by file: sornet::detect_language(path), then
// Sornet::get_chunker(language), then chunk_file(content, path) on the chunker it got,
// then to_dict() on every chunk. The module reads no files and keeps no state: every
// operation may run on any thread at any time.
//
// A chunk's numbered content is its lines, each written "line:<n> <text>" and joined by
// one blank, the first line numbered `start_line`; lines end at LF, CRLF, CR, VT, FF,
// U+001C to U+001E, U+0085, U+2028 and U+2029. Its hash id is the SHA-256 (64 lower-case
// hexadecimal digits) of the given text with every run of Unicode whitespace collapsed
// to one blank and both ends trimmed, so equal code has equal ids wherever it stands.
// Its token count is the numbered content's length in code points times
// platform::TOKENS_PER_CHAR_RATIO, truncated.
#ifndef VEXIL_VEXIL_CODING_SORNET_H_
#define VEXIL_VEXIL_CODING_SORNET_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "platform/coding_models.h"

namespace vexil_coding {

using platform::CodeChunk;

// A chunker. Chunkers hold no state; one may chunk any number of files.
class Sornet {
 public:
  virtual ~Sornet() = default;

  // A new PythonChunker when `language` is exactly "python" (FileLanguage::PYTHON),
  // otherwise a new TextChunker.
  static std::unique_ptr<Sornet> get_chunker(std::string_view language);

  // The chunks of a file's whole text; `file_path` names the file.
  virtual std::vector<CodeChunk> chunk_file(std::string_view content,
                                            std::string_view file_path = "") const = 0;

  // Builds one chunk from `content`: numbers its lines from `start_line` and computes
  // its hash id and token count (see above); `end_line` is taken as given. The map
  // `optional_fields` is passed on to the chunk unchanged. Throws common::TypeError when
  // it repeats a field this routine sets itself ("got multiple values for keyword
  // argument 'hash_id'") or names one the chunk does not know.
  static CodeChunk _create_chunk(std::string_view content, std::string_view chunk_type,
                                 std::string_view name, std::int64_t start_line,
                                 std::int64_t end_line, std::string_view language,
                                 common::Json optional_fields = common::Json::object());
};

// The fallback chunker: the whole file as one chunk of type "file" and language "text",
// from line 1 to its number of lines (0 for an empty file), named by the text after the
// path's last "/" ("unknown" for an empty path, empty for a path ending in "/").
class TextChunker : public Sornet {
 public:
  std::vector<CodeChunk> chunk_file(std::string_view content,
                                    std::string_view file_path = "") const override;
};

// The chunker of Python sources. It gives, in source order:
//   - one chunk per class ("class"), function ("function") and function nested in a
//     class or function ("method") at any depth, named by its dotted path ("A.B.c"),
//     spanning its `def`/`class` line to its last line (decorator lines are in no
//     chunk). Each carries "signature" (for functions the first rendered line, without
//     the trailing ":": the header, or the first decorator of a decorated function;
//     empty for classes), "parameters" (the ordinary positional-or-keyword parameters,
//     maps {"name"} or {"name", "type"} when annotated), "return_type" (the rendered
//     return annotation or ""), "calls" and "external_imports";
//   - after each definition the chunks of its body, when the body is more than one
//     `pass`, docstring or bare expression;
//   - one statement group per run of other statements between definitions, flushed
//     early once it spans 100 lines, named "block" ("A.run.block" inside a definition),
//     of type "import" (imports among its statements), "assignment" (plain `=`
//     assignments), "mixed" (both) or "block" (neither). It carries "calls" and
//     "external_imports".
// "calls" lists every call met by a breadth-first walk of the chunk's node(s) as maps
// {"target", "line", "parameters_passed"}: the rendered callee, the call's line and the
// rendered positional arguments then "name=value" keyword arguments ("**" mappings left
// out), joined by ", ". A call whose rendering fails is left out, as is a parameter's
// "type"; a signature that cannot be rendered is the definition's name.
// "external_imports" is the file's sorted list of distinct top-level names of absolute
// imports (`import os.path` and `from os import sep` give "os"; relative imports none).
// Chunk content is cut from the source's lines split at LF, CRLF and CR, as the
// parser numbers them.
// A source that does not parse (see platform/python_syntax.h for what counts), or that
// has no statement, gives the TextChunker result.
class PythonChunker : public Sornet {
 public:
  std::vector<CodeChunk> chunk_file(std::string_view content,
                                    std::string_view file_path = "") const override;
};

namespace sornet {

// The language of a path by its lower-cased extension: ".py" "python", ".js"
// "javascript", ".ts" "typescript", ".java" "java", ".cpp" "cpp", ".c" "c", ".cs"
// "csharp", ".go" "go", ".rs" "rust", ".rb" "ruby", ".php" "php", ".swift" "swift",
// ".kt" "kotlin", ".html" "html", ".css" "css", ".sql" "sql", ".sh" "shell", ".yaml" and
// ".yml" "yaml", ".json" "json", ".toml" "toml", ".md" "markdown", ".xml" "xml";
// anything else, or no extension, "other". The extension is that of the last
// "/"-separated component (a backslash is an ordinary character), from its last "." on;
// dots leading the component start none (".bashrc" and ".py" have no extension).
std::string detect_language(std::string_view file_path);

}  // namespace sornet

}  // namespace vexil_coding

#endif  // VEXIL_VEXIL_CODING_SORNET_H_
