#include "vexil_coding/sornet.h"

#include <algorithm>
#include <array>
#include <deque>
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

// The byte length of the line boundary at `i` (as str.splitlines() has them), or 0.
std::size_t line_break_at(std::string_view text, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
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

// "line:<n> <text>" per line, joined by one blank.
std::string numbered_content(std::string_view content, std::int64_t start_line) {
  std::string numbered;
  numbered.reserve(content.size() + content.size() / 8);
  std::int64_t line_number = start_line;
  std::size_t line_start = 0;
  auto emit = [&](std::size_t end) {
    if (!numbered.empty()) numbered += ' ';
    numbered += "line:";
    numbered += std::to_string(line_number++);
    numbered += ' ';
    numbered.append(content, line_start, end - line_start);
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

// The text with every run of Unicode whitespace made one blank, both ends trimmed.
std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool blank = false;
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

// One call of PythonChunker::chunk_file: the state its steps share.
class PythonChunking {
 public:
  PythonChunking(const py::Tree& tree, std::string_view content)
      : tree_(tree), lines_(parser_lines(content)), external_imports_(external_imports()) {}

  std::vector<CodeChunk> run() {
    process_nodes(tree_.module().body(), "");
    return std::move(chunks_);
  }

 private:
  std::string get_segment(int start_line, int end_line) const {
    std::size_t begin = start_line > 0 ? static_cast<std::size_t>(start_line - 1) : 0;
    std::size_t end = std::min(static_cast<std::size_t>(std::max(end_line, 0)), lines_.size());
    std::string segment;
    for (std::size_t i = begin; i < end; ++i) {
      if (i > begin) segment += '\n';
      segment += lines_[i];
    }
    return segment;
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
      Json spec = {{"name", parameter.name()}};
      if (!parameter.annotation().empty()) {
        try {
          spec["type"] = py::render(tree_, parameter.annotation().front());
        } catch (const py::RenderError&) {
        }
      }
      parameters.push_back(std::move(spec));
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

  void append_calls(const py::Node& node, Json& calls) const {
    for (const py::Node* found : py::walk_calls(node)) {
      try {
        std::vector<std::string> passed;
        for (const py::Node& argument : found->args())
          passed.push_back(py::render(tree_, argument));
        for (const py::Node& keyword : found->keywords()) {
          if (keyword.name().empty()) continue;
          passed.push_back(keyword.name() + "=" + py::render(tree_, keyword.value().front()));
        }
        calls.push_back({{"target", py::render(tree_, found->func().front())},
                         {"line", found->lineno()},
                         {"parameters_passed", common::join(passed, ", ")}});
      } catch (const py::RenderError&) {
      }
    }
  }

  Json external_imports() const {
    std::vector<std::string> names;
    auto top_level = [](const std::string& dotted) { return dotted.substr(0, dotted.find('.')); };
    for (const py::Node* node : py::walk(tree_.module())) {
      if (node->kind() == py::Kind::Import) {
        for (const py::Node& alias : node->names()) names.push_back(top_level(alias.name()));
      } else if (node->kind() == py::Kind::ImportFrom && node->level() == 0 &&
                 !node->name().empty()) {
        names.push_back(top_level(node->name()));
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
    Json metadata = {{"signature", get_signature(node)},
                     {"parameters", get_parameters(node)},
                     {"return_type", get_return_type(node)},
                     {"calls", std::move(calls)},
                     {"external_imports", external_imports_}};
    chunks_.push_back(Sornet::_create_chunk(get_segment(node.lineno(), node.end_lineno()),
                                            chunk_type, name, node.lineno(), node.end_lineno(),
                                            "python", std::move(metadata)));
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
    Json metadata = {{"calls", std::move(calls)}, {"external_imports", external_imports_}};
    chunks_.push_back(Sornet::_create_chunk(get_segment(start_line, end_line), chunk_type,
                                            prefix.empty() ? "block" : prefix + ".block",
                                            start_line, end_line, "python", std::move(metadata)));
    buffer.clear();
  }

  const py::Tree& tree_;
  std::vector<std::string_view> lines_;
  Json external_imports_;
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
  std::string numbered = numbered_content(content, start_line);
  std::string normalised = collapse_whitespace(content);
  auto token_count = static_cast<std::int64_t>(
      static_cast<double>(common::code_point_length(numbered)) * platform::TOKENS_PER_CHAR_RATIO);
  return CodeChunk(common::sha256_hex(normalised), std::move(numbered), std::string(chunk_type),
                   std::string(name), start_line, end_line, std::string(language), token_count,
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
