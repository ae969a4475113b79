#include "vexil_coding/sornet.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>
#include <unordered_map>
#include <utility>

#include "common/errors.h"
#include "common/hash.h"
#include "common/text.h"
#include "platform/python_syntax.h"

namespace vexil_coding {

namespace py = platform::python;
using common::Json;

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 23> kExtensionLanguages = {{
    {".py", "python"}, {".js", "javascript"}, {".ts", "typescript"}, {".java", "java"},
    {".cpp", "cpp"},   {".c", "c"},           {".cs", "csharp"},     {".go", "go"},
    {".rs", "rust"},   {".rb", "ruby"},       {".php", "php"},       {".swift", "swift"},
    {".kt", "kotlin"}, {".html", "html"},     {".css", "css"},       {".sql", "sql"},
    {".sh", "shell"},  {".yaml", "yaml"},     {".yml", "yaml"},      {".json", "json"},
    {".toml", "toml"}, {".md", "markdown"},   {".xml", "xml"},
}};

constexpr std::array<std::string_view, 8> kFieldsSetByCreateChunk = {
    "hash_id", "content", "type", "name", "start_line", "end_line", "language", "token_count"};

// The extension as posixpath.splitext gives it: from the last "." of the last
// component, unless only dots precede it there.
std::string_view extension(std::string_view path) {
  std::size_t component = path.rfind('/');
  component = component == std::string_view::npos ? 0 : component + 1;
  std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot < component) return {};
  for (std::size_t i = component; i < dot; ++i) {
    if (path[i] != '.') return path.substr(dot);
  }
  return {};
}

// The chunk texts are built in single passes over the content (they run over every
// line of a file several times, once per enclosing definition); they give what
// common::splitlines and common::split_whitespace would.

// The bytes that can start a line boundary (as str.splitlines() has them): all others
// are passed over at one look.
constexpr std::array<bool, 256> kMayStartLineBreak = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : {'\n', '\r', '\v', '\f', '\x1c', '\x1d', '\x1e', '\xc2', '\xe2'}) {
    table[c] = true;
  }
  return table;
}();

// The byte length of the line boundary at `i` (as str.splitlines() has them), or 0.
std::size_t line_break_at(std::string_view text, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  if (!kMayStartLineBreak[c]) return 0;
  if (c == '\r') return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
  if (c == '\n' || c == '\v' || c == '\f' || c == 0x1c || c == 0x1d || c == 0x1e) return 1;
  if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
    return 2;
  }
  if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
      (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
       static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
    return 3;
  }
  return 0;
}

// A line is numbered "line:<n> <text>"; the numbered lines are joined by one blank.
void append_numbered_line(std::string& numbered, std::int64_t line_number, std::string_view text) {
  if (!numbered.empty()) numbered += ' ';
  char digits[24];
  char* digits_end = std::to_chars(digits, digits + sizeof digits, line_number).ptr;
  numbered += "line:";
  numbered.append(digits, digits_end);
  numbered += ' ';
  numbered += text;
}

// The content's lines (as str.splitlines() has them), numbered from `start_line`.
std::string numbered_content(std::string_view content, std::int64_t start_line) {
  std::string numbered;
  numbered.reserve(content.size() + content.size() / 8);
  std::int64_t line_number = start_line;
  std::size_t line_start = 0;
  auto emit = [&](std::size_t end) {
    append_numbered_line(numbered, line_number++, content.substr(line_start, end - line_start));
  };
  for (std::size_t i = 0; i < content.size();) {
    std::size_t width = line_break_at(content, i);
    if (width == 0) {
      ++i;
      continue;
    }
    emit(i);
    i += width;
    line_start = i;
  }
  if (line_start < content.size()) emit(content.size());
  return numbered;
}

// Appends the text with every run of Unicode whitespace made one blank and both ends
// trimmed; one blank parts it from what `out` holds, when both have text.
void append_collapsed(std::string& out, std::string_view text) {
  bool blank = !out.empty();
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t width = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
    width = std::min(width, text.size() - i);
    bool space;
    if (c < 0x80) {
      space = c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f);
    } else {
      char32_t code_point = width == 1 ? c : c & (0xff >> (width + 1));
      for (std::size_t k = 1; k < width; ++k) {
        code_point = (code_point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
      }
      space = common::is_space(code_point);
    }
    if (space) {
      blank = !out.empty();
    } else {
      if (blank) out += ' ';
      blank = false;
      out.append(text, i, width);
    }
    i += width;
  }
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_collapsed(out, text);
  return out;
}

// Lines split at LF, CRLF and CR only: the lines Python's parser numbers.
std::vector<std::string_view> parser_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The numbered content and the normalised (hashed) text of any run of a file's lines,
// cut from two texts made once per file. Chunks nest (a class, then each method in
// it), so building these texts chunk by chunk went over every line once per enclosing
// definition.
//   The normalised text of lines a..b is a slice of the whole file's, as the line ends
// joining them are whitespace like any other; unless an invalid UTF-8 sequence takes in
// a line end, so that collapsing reads across lines: then each chunk is collapsed by
// itself. The numbered content is a slice only when no line holds a further boundary
// of str.splitlines() (FF, VT, U+2028, ...), which numbers the parts of a line apart;
// then each chunk is numbered afresh.
class FileTexts {
 public:
  FileTexts(std::string_view content, std::span<const std::string_view> lines) : lines_(lines) {
    for (std::size_t i = 0; i < content.size(); ++i) {
      if (content[i] == '\n' || content[i] == '\r') {
        slice_normalised_ = slice_normalised_ && !sequence_takes_in(content, i);
      } else if (line_break_at(content, i) != 0) {
        slice_numbered_ = false;
      }
    }
    if (slice_numbered_) {
      numbered_.reserve(content.size() + 12 * lines.size());
      numbered_begin_.resize(lines.size() + 1);
    }
    if (slice_normalised_) {
      normalised_.reserve(content.size());
      normalised_begin_.resize(lines.size() + 1);
      normalised_end_.resize(lines.size() + 1);
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (slice_numbered_) {
        numbered_begin_[i] = numbered_.size() + (numbered_.empty() ? 0 : 1);
        append_numbered_line(numbered_, static_cast<std::int64_t>(i) + 1, lines[i]);
      }
      if (!slice_normalised_) continue;
      std::size_t before = normalised_.size();
      append_collapsed(normalised_, lines[i]);
      bool has_text = normalised_.size() > before;
      normalised_begin_[i] = !has_text ? kEmpty : before == 0 ? 0 : before + 1;
      normalised_end_[i] = normalised_.size();
    }
    if (!slice_normalised_) return;
    // A line without text starts its run where the next line with text starts.
    normalised_begin_[lines.size()] = normalised_.size();
    for (std::size_t i = lines.size(); i-- > 0;) {
      if (normalised_begin_[i] == kEmpty) normalised_begin_[i] = normalised_begin_[i + 1];
    }
  }

  // Lines split at LF, CRLF and CR, joined by LF: the source of lines a..b (1-based,
  // inclusive, clipped to the file).
  std::string segment(int start_line, int end_line) const {
    auto [begin, end] = clip(start_line, end_line);
    std::string segment;
    for (std::size_t i = begin; i < end; ++i) {
      if (i > begin) segment += '\n';
      segment += lines_[i];
    }
    return segment;
  }

  // What numbered_content(segment(a, b), a) gives.
  std::string numbered(int start_line, int end_line) const {
    auto [begin, end] = clip(start_line, end_line);
    // A last line without text is not numbered; it takes the general path.
    if (!slice_numbered_ || begin >= end || static_cast<std::size_t>(start_line) != begin + 1 ||
        lines_[end - 1].empty()) {
      return numbered_content(segment(start_line, end_line), start_line);
    }
    std::size_t last_end = end == lines_.size() ? numbered_.size() : numbered_begin_[end] - 1;
    return numbered_.substr(numbered_begin_[begin], last_end - numbered_begin_[begin]);
  }

  // What collapse_whitespace(segment(a, b)) gives; `storage` may hold it.
  std::string_view normalised(int start_line, int end_line, std::string& storage) const {
    if (!slice_normalised_) return storage = collapse_whitespace(segment(start_line, end_line));
    auto [begin, end] = clip(start_line, end_line);
    if (begin >= end) return {};
    std::size_t from = normalised_begin_[begin];
    std::size_t to = normalised_end_[end - 1];
    return from < to ? std::string_view(normalised_).substr(from, to - from) : std::string_view();
  }

 private:
  static constexpr std::size_t kEmpty = SIZE_MAX;

  // Whether a lead byte just before the line end at `i` counts it among its sequence
  // (collapse_whitespace reads a sequence by its lead byte alone).
  static bool sequence_takes_in(std::string_view content, std::size_t i) {
    for (std::size_t back = 1; back <= 3 && back <= i; ++back) {
      auto c = static_cast<unsigned char>(content[i - back]);
      std::size_t width = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
      if (width > back) return true;
    }
    return false;
  }

  std::pair<std::size_t, std::size_t> clip(int start_line, int end_line) const {
    std::size_t begin = start_line > 0 ? static_cast<std::size_t>(start_line - 1) : 0;
    std::size_t end = std::min(static_cast<std::size_t>(std::max(end_line, 0)), lines_.size());
    return {begin, end};
  }

  std::span<const std::string_view> lines_;
  bool slice_numbered_ = true;
  bool slice_normalised_ = true;
  std::string numbered_;
  std::vector<std::size_t> numbered_begin_;
  std::string normalised_;
  std::vector<std::size_t> normalised_begin_;
  std::vector<std::size_t> normalised_end_;
};

// A map of the given fields, in their order. Its room is reserved first: a map is a
// vector of pairs with a constant key, which grows by copying its values (the chunk's
// whole call list among them), not by moving them. nlohmann's brace lists also build
// each pair as an array of two before copying it in.
template <typename... Values>
Json map_of(std::pair<const char*, Values>... fields) {
  Json map = Json::object();
  map.get_ref<Json::object_t&>().reserve(sizeof...(fields));
  (map.emplace(fields.first, std::move(fields.second)), ...);
  return map;
}

// A chunk of the given numbered content, hashed by its normalised text.
CodeChunk chunk_of_texts(std::string numbered, std::string_view normalised,
                         std::string_view chunk_type, std::string_view name,
                         std::int64_t start_line, std::int64_t end_line, std::string_view language,
                         Json optional_fields) {
  auto token_count = static_cast<std::int64_t>(
      static_cast<double>(common::code_point_length(numbered)) * platform::TOKENS_PER_CHAR_RATIO);
  return CodeChunk(common::sha256_hex(normalised), std::move(numbered), std::string(chunk_type),
                   std::string(name), start_line, end_line, std::string(language), token_count,
                   std::move(optional_fields));
}

// One call of PythonChunker::chunk_file: the state its steps share.
class PythonChunking {
 public:
  PythonChunking(const py::Tree& tree, std::string_view content)
      : tree_(tree),
        lines_(parser_lines(content)),
        texts_(content, lines_),
        external_imports_(external_imports()) {}

  std::vector<CodeChunk> run() {
    process_nodes(tree_.module().body(), "");
    return std::move(chunks_);
  }

 private:
  // The chunk of lines start_line..end_line.
  CodeChunk chunk_of_lines(int start_line, int end_line, std::string_view chunk_type,
                           std::string_view name, Json metadata) const {
    std::string storage;
    return chunk_of_texts(texts_.numbered(start_line, end_line),
                          texts_.normalised(start_line, end_line, storage), chunk_type, name,
                          start_line, end_line, "python", std::move(metadata));
  }

  std::string get_signature(const py::Node& node) const {
    if (node.kind() != py::Kind::FunctionDef && node.kind() != py::Kind::AsyncFunctionDef) {
      return "";
    }
    try {
      std::string rendered = py::render(tree_, node);
      std::string first_line = rendered.substr(0, rendered.find('\n'));
      while (!first_line.empty() && first_line.back() == ':') first_line.pop_back();
      return first_line;
    } catch (const py::RenderError&) {
      return node.name();
    }
  }

  Json get_parameters(const py::Node& node) const {
    Json parameters = Json::array();
    if (node.kind() != py::Kind::FunctionDef && node.kind() != py::Kind::AsyncFunctionDef) {
      return parameters;
    }
    for (const py::Node& parameter : node.args().front().args()) {
      Json entry = map_of(std::pair{"name", parameter.name()});
      if (!parameter.annotation().empty()) {
        try {
          entry["type"] = py::render(tree_, parameter.annotation().front());
        } catch (const py::RenderError&) {
        }
      }
      parameters.push_back(std::move(entry));
    }
    return parameters;
  }

  std::string get_return_type(const py::Node& node) const {
    if (node.returns().empty()) return "";
    try {
      return py::render(tree_, node.returns().front());
    } catch (const py::RenderError&) {
      return "";
    }
  }

  // A call's map, or null when it cannot be rendered. Made once per call: a call in a
  // method is listed by the method's chunk and again by each enclosing definition's.
  const Json& call_map(const py::Node& call) {
    auto [found, added] = call_maps_.try_emplace(&call);
    if (!added) return found->second;
    try {
      std::vector<std::string> passed;
      for (const py::Node& argument : call.args()) passed.push_back(py::render(tree_, argument));
      for (const py::Node& keyword : call.keywords()) {
        if (keyword.name().empty()) continue;
        passed.push_back(keyword.name() + "=" + py::render(tree_, keyword.value().front()));
      }
      found->second = map_of(std::pair{"target", py::render(tree_, call.func().front())},
                             std::pair{"line", call.lineno()},
                             std::pair{"parameters_passed", common::join(passed, ", ")});
    } catch (const py::RenderError&) {
    }
    return found->second;
  }

  void append_calls(const py::Node& node, Json& calls) {
    for (const py::Node* found : py::walk_calls(node)) {
      const Json& map = call_map(*found);
      if (!map.is_null()) calls.push_back(map);
    }
  }

  Json external_imports() const {
    std::vector<std::string> names;
    auto top_level = [](const std::string& dotted) { return dotted.substr(0, dotted.find('.')); };
    // Imports are statements, and statements stand only in the bodies of statements,
    // of `except` handlers and of `match` cases: the expressions need no visit.
    std::vector<const py::Node*> pending = {&tree_.module()};
    while (!pending.empty()) {
      const py::Node* node = pending.back();
      pending.pop_back();
      if (node->kind() == py::Kind::Import) {
        for (const py::Node& alias : node->names()) names.push_back(top_level(alias.name()));
      } else if (node->kind() == py::Kind::ImportFrom && node->level() == 0 &&
                 !node->name().empty()) {
        names.push_back(top_level(node->name()));
      }
      for (const py::Node& child : node->children()) {
        if (child.is_statement() || child.kind() == py::Kind::ExceptHandler ||
            child.kind() == py::Kind::match_case) {
          pending.push_back(&child);
        }
      }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
  }

  static bool is_definition(const py::Node& node) {
    return node.kind() == py::Kind::ClassDef || node.kind() == py::Kind::FunctionDef ||
           node.kind() == py::Kind::AsyncFunctionDef;
  }

  void process_nodes(std::span<const py::Node> nodes, const std::string& prefix) {
    std::vector<const py::Node*> buffer;
    for (const py::Node& node : nodes) {
      if (is_definition(node)) {
        flush(buffer, prefix);
        add_definition(node, prefix);
        continue;
      }
      buffer.push_back(&node);
      if (buffer.back()->end_lineno() - buffer.front()->lineno() + 1 >= 100) {
        flush(buffer, prefix);
      }
    }
    flush(buffer, prefix);
  }

  void add_definition(const py::Node& node, const std::string& prefix) {
    std::string chunk_type = node.kind() == py::Kind::ClassDef ? "class"
                             : prefix.empty()                  ? "function"
                                                               : "method";
    std::string name = prefix.empty() ? node.name() : prefix + "." + node.name();
    Json calls = Json::array();
    append_calls(node, calls);
    Json metadata = map_of(
        std::pair{"signature", get_signature(node)}, std::pair{"parameters", get_parameters(node)},
        std::pair{"return_type", get_return_type(node)}, std::pair{"calls", std::move(calls)},
        std::pair{"external_imports", external_imports_});
    chunks_.push_back(
        chunk_of_lines(node.lineno(), node.end_lineno(), chunk_type, name, std::move(metadata)));
    std::span<const py::Node> body = node.body();
    bool trivial_body = body.size() == 1 && (body.front().kind() == py::Kind::Pass ||
                                             body.front().kind() == py::Kind::Expr);
    if (!body.empty() && !trivial_body) process_nodes(body, name);
  }

  void flush(std::vector<const py::Node*>& buffer, const std::string& prefix) {
    if (buffer.empty()) return;
    int start_line = buffer.front()->lineno();
    int end_line = 0;
    bool has_import = false;
    bool has_assignment = false;
    Json calls = Json::array();
    for (const py::Node* statement : buffer) {
      end_line = std::max(end_line, statement->end_lineno());
      has_import = has_import || statement->kind() == py::Kind::Import ||
                   statement->kind() == py::Kind::ImportFrom;
      has_assignment = has_assignment || statement->kind() == py::Kind::Assign;
      append_calls(*statement, calls);
    }
    std::string chunk_type = has_import && has_assignment ? "mixed"
                             : has_import                 ? "import"
                             : has_assignment             ? "assignment"
                                                          : "block";
    Json metadata = map_of(std::pair{"calls", std::move(calls)},
                           std::pair{"external_imports", external_imports_});
    chunks_.push_back(chunk_of_lines(start_line, end_line, chunk_type,
                                     prefix.empty() ? "block" : prefix + ".block",
                                     std::move(metadata)));
    buffer.clear();
  }

  const py::Tree& tree_;
  std::vector<std::string_view> lines_;
  FileTexts texts_;
  Json external_imports_;
  std::unordered_map<const py::Node*, Json> call_maps_;
  std::vector<CodeChunk> chunks_;
};

}  // namespace

std::unique_ptr<Sornet> Sornet::get_chunker(std::string_view language) {
  if (language == platform::FileLanguage::PYTHON) return std::make_unique<PythonChunker>();
  return std::make_unique<TextChunker>();
}

CodeChunk Sornet::_create_chunk(std::string_view content, std::string_view chunk_type,
                                std::string_view name, std::int64_t start_line,
                                std::int64_t end_line, std::string_view language,
                                Json optional_fields) {
  if (optional_fields.is_object()) {
    for (std::string_view field : kFieldsSetByCreateChunk) {
      if (optional_fields.contains(field)) {
        throw common::TypeError("CodeChunk got multiple values for keyword argument '" +
                                std::string(field) + "'");
      }
    }
  }
  return chunk_of_texts(numbered_content(content, start_line), collapse_whitespace(content),
                        chunk_type, name, start_line, end_line, language,
                        std::move(optional_fields));
}

std::vector<CodeChunk> TextChunker::chunk_file(std::string_view content,
                                               std::string_view file_path) const {
  std::string name = "unknown";
  if (!file_path.empty()) {
    std::size_t slash = file_path.rfind('/');
    name = std::string(slash == std::string_view::npos ? file_path : file_path.substr(slash + 1));
  }
  auto line_count = static_cast<std::int64_t>(common::splitlines(content).size());
  std::vector<CodeChunk> chunks;
  chunks.push_back(_create_chunk(content, "file", name, 1, line_count, "text"));
  return chunks;
}

std::vector<CodeChunk> PythonChunker::chunk_file(std::string_view content,
                                                 std::string_view file_path) const {
  std::vector<CodeChunk> chunks;
  try {
    py::Tree tree = py::Tree::parse(content);
    chunks = PythonChunking(tree, content).run();
  } catch (const py::SyntaxError&) {
    return TextChunker().chunk_file(content, file_path);
  }
  if (chunks.empty()) return TextChunker().chunk_file(content, file_path);
  return chunks;
}

namespace sornet {

std::string detect_language(std::string_view file_path) {
  std::string suffix = common::lower(extension(file_path));
  if (suffix.empty()) return "other";
  for (const auto& [known, language] : kExtensionLanguages) {
    if (suffix == known) return std::string(language);
  }
  return "other";
}

}  // namespace sornet

}  // namespace vexil_coding
