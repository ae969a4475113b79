// The retriever's vocabulary and its query analysis operations.
#include <cmath>
#include <limits>

#include "common/errors.h"
#include "common/numbers.h"
#include "common/regex.h"
#include "common/text.h"
#include "vexil_coding/lumbrake.h"
#include "vexil_coding/lumbrake_internal.h"

namespace vexil_coding {

using common::Json;

// Supplies the word tables and the rules that read meaning from a query, along with helpers shared
// with indexing and scoring. Query text is turned into line numbers, an intent and keywords
// widened through the concept and synonym tables. Splitting of compound names and checking of
// chunk fields each live in one function, used both here and when a segment is built, so that both
// sides agree on terms and errors. The tables are in lower case and matched exactly, so text must
// be lower-cased before it is looked up.
const TermSet STOP_WORDS = {
    "is",    "the",   "a",       "an",     "and",   "or",    "in",    "on",    "with",
    "how",   "what",  "where",   "to",     "for",   "of",    "can",   "you",   "explain",
    "from",  "pull",  "context", "only",   "which", "does",  "do",    "that",  "this",
    "it",    "but",   "not",     "at",     "by",    "are",   "be",    "been",  "has",
    "have",  "was",   "were",    "show",   "me",    "all",   "about", "tell",  "describe",
    "give",  "find",  "list",    "get",    "there", "when",  "if",    "then",  "so",
    "also",  "my",    "i",       "we",     "us",    "our",   "your",  "its",   "any",
    "some",  "each",  "every",   "just",   "need",  "want",  "like",  "use",   "used",
    "using", "would", "could",   "should", "will",  "shall", "may",   "might", "must"};

const TermSet BROAD_INTENT_SIGNALS = {"all",       "every",    "list",     "show",
                                      "related",   "overview", "relevant", "associated",
                                      "connected", "involved"};

// Each entry has its leading dot and is in lower case, the form a lookup has to use.
const TermSet KNOWN_FILE_EXTENSIONS = {
    ".py",   ".js",   ".ts",   ".jsx",  ".tsx",  ".java",  ".go",   ".rs",    ".rb",  ".php",
    ".c",    ".cpp",  ".h",    ".hpp",  ".cs",   ".swift", ".kt",   ".scala", ".vue", ".svelte",
    ".html", ".css",  ".scss", ".json", ".yaml", ".yml",   ".toml", ".xml",   ".md",  ".txt",
    ".sh",   ".bash", ".sql",  ".r",    ".m",    ".lua",   ".zig"};

// clang-format off
const TermMap Lumbrake::CONCEPT_MAP = {
    {"security", {"hash", "sha256", "token", "authentication", "password", "secret", "login", "secure", "permissions", "credentials", "hashed_key", "bcrypt", "jwt", "rate_limit", "throttle", "validation", "oauth", "encrypt", "decrypt", "ssl", "tls", "certificate", "verify", "authorize", "authorisation", "authorization"}},
    {"auth", {"login", "authentication", "password", "token", "session", "oauth", "credentials", "sign_in_with_password", "jwt", "bcrypt", "verify"}},
    {"authentication", {"login", "password", "oauth", "token", "session", "credentials", "sign_in_with_password", "flask-login", "jwt", "bcrypt"}},
    {"authorization", {"oauth", "permissions", "token", "rls", "role", "login_required"}},
    {"infrastructure", {"flask", "gevent", "socketio", "server", "render", "daemon", "blueprint", "initialization", "monkey_patch", "keep-alive"}},
    {"devops", {"render", "daemon", "ping", "keep-alive", "server", "health", "timer", "background", "thread"}},
    {"deployment", {"render", "server", "keep-alive", "daemon", "health", "ping"}},
    {"database", {"supabase", "table", "query", "insert", "upsert", "select", "rls", "profiles", "client", "migration", "schema", "sql", "engine", "rollback", "sqlalchemy"}},
    {"persistence", {"supabase", "database", "table", "insert", "store", "save", "json"}},
    {"storage", {"supabase", "database", "json", "file", "upload", "save", "memory", "rag", "cache", "redis"}},
    {"schema", {"migration", "table", "column", "alter", "create", "drop", "rollback", "version_control", "up_sql", "down_sql"}},
    {"cache", {"memoize", "memoization", "ttl", "decorator", "redis", "lru", "caching", "in_memory", "performance", "cache_result"}},
    {"performance", {"cache", "memoize", "ttl", "optimize", "speed", "latency", "profiling", "benchmark", "async", "concurrent"}},
    {"memoization", {"cache", "memoize", "decorator", "ttl", "lru", "caching", "cache_result", "performance", "in_memory"}},
    {"onboarding", {"register", "signup", "login", "profile", "dashboard", "welcome"}},
    {"experience", {"user", "page", "template", "render", "form", "dashboard", "explore"}},
    {"validation", {"validate", "regex", "email", "password", "check", "form", "username_unique", "whitelist", "extension_validation", "pattern", "format"}},
    {"sanitization", {"strip", "lower", "clean", "validate", "escape", "html_escape", "regex"}},
    {"api", {"endpoint", "route", "json", "post", "get", "request", "response", "api_key", "rest", "rate_limit", "throttle", "middleware"}},
    {"rest", {"endpoint", "route", "json", "post", "get", "request", "response"}},
    {"json", {"jsonify", "json", "response", "api", "parse", "data"}},
    {"response", {"return", "jsonify", "render_template", "redirect", "flash"}},
    {"redirect", {"redirect", "url_for", "flash", "agent_detail", "login_google"}},
    {"rate_limit", {"throttle", "ratelimiter", "redis", "middleware", "sliding_window", "max_requests", "client_ip", "api"}},
    {"throttle", {"rate_limit", "ratelimiter", "redis", "middleware", "api"}},
};

// The links run one way: "renew" leads to "refresh", but "refresh" is no key and leads nowhere.
// Lookup is exact, so inflected forms such as "expire" and "expires" need entries of their own.
const TermMap Lumbrake::SYNONYM_MAP = {
    {"forget", {"reset", "forgot", "recover", "lost"}},
    {"forgot", {"reset", "forget", "recover", "lost"}},
    {"protect", {"security", "rate_limit", "throttle", "guard", "defend"}},
    {"overwhelm", {"rate_limit", "throttle", "ddos", "overload", "flood"}},
    {"expire", {"expiry", "ttl", "refresh", "timeout", "renew"}},
    {"expires", {"expiry", "ttl", "refresh", "timeout", "renew"}},
    {"renew", {"refresh", "expiry", "extend", "token"}},
    {"version", {"migration", "version_control", "rollback", "schema"}},
    {"versioned", {"migration", "version_control", "rollback", "schema"}},
    {"memoize", {"cache", "caching", "memoization", "decorator", "ttl"}},
    {"optimize", {"performance", "cache", "speed", "efficient"}},
    {"manage", {"manager", "handler", "controller", "orchestrator"}},
    {"managed", {"manager", "handler", "controller", "orchestrator"}},
    {"interact", {"query", "insert", "update", "delete", "call", "invoke"}},
    {"change", {"update", "modify", "alter", "migration", "edit"}},
    {"changes", {"update", "modify", "alter", "migration", "edit"}},
    {"expensive", {"performance", "cache", "optimize", "slow", "heavy"}},
};
// clang-format on

namespace {

// The value of a decimal digit of any script. Unicode keeps every script's decimal
// digits as runs of ten consecutive code points, 0 to 9, so the digit's place in its
// run of decimal digits gives its value.
// TODO(foundation): a digit value belongs in common/text.h; move it there.
int decimal_digit_value(char32_t digit) {
  // Counts the decimal digits directly before this one: '7' has seven, '6' down to '0'. The
  // remainder is needed where runs adjoin, as with the mathematical digits from U+1D7CE: U+1D7D9
  // has eleven before it and is worth 1. The test against zero keeps the subtraction from
  // wrapping.
  int run = 0;
  while (digit - static_cast<char32_t>(run) > 0 &&
         common::is_decimal(digit - static_cast<char32_t>(run) - 1)) {
    ++run;
  }
  return run % 10;
}

// The value of a run of decimal digits, saturating at INT64_MAX.
std::int64_t digits_value(std::string_view digits) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (char32_t c : common::to_code_points(digits)) {
    const int d = decimal_digit_value(c);
    // Tested before multiplying, since signed overflow is undefined. With 922337203685477580 so
    // far, a 7 gives exactly the maximum and passes, while an 8 lowers the bound to
    // 922337203685477579 and saturates.
    if (value > (kMax - d) / 10) return kMax;
    value = value * 10 + d;
  }
  return value;
}

}  // namespace

TermSet Lumbrake::_decompose_compound(std::string_view token) {
  TermSet parts;
  lumbrake_internal::for_each_compound_part(
      token, [&parts](std::string_view part) { parts.emplace(part); });
  return parts;
}

namespace lumbrake_internal {

// Visits the pieces between underscores, then the letter runs, then the whole token. "getUser_ID"
// gives "getuser" and "id", then "get" and "user", and last "getuser_id". The view handed to
// `visit` is valid only during that call, so a visitor that keeps it must copy it. A token that is
// empty once punctuation is stripped gives nothing.
void for_each_compound_part(std::string_view token,
                            const std::function<void(std::string_view)>& visit) {
  const std::string clean = common::strip(token, kPunctuation);
  if (clean.empty()) return;
  auto add_if_long = [&visit](std::string_view piece) {
    const std::string part = common::strip(common::lower(piece));
    // Length is counted in code points, so a single accented letter of two bytes is still too
    // short. This also drops the empty pieces between doubled underscores and the lone capitals of
    // "ID".
    if (common::code_point_length(part) >= 2) visit(part);
  };
  if (clean.find('_') != std::string::npos) {
    std::string_view rest(clean);
    for (std::size_t at; (at = rest.find('_')) != std::string_view::npos;
         rest.remove_prefix(at + 1)) {
      add_if_long(rest.substr(0, at));
    }
    add_if_long(rest);
  }
  // The words of [a-z]+|[A-Z][a-z]*|[A-Z]+(?=[A-Z][a-z]|$), found left to right: a run
  // of small letters, or a capital and the small letters after it (the last
  // alternative never matches, since the second matches wherever it could).
  auto is_small = [](char c) { return c >= 'a' && c <= 'z'; };
  // Digits and bytes outside ASCII end a run and join none, so "sha256" gives "sha" here and the
  // full "sha256" only from the last visit. A token already in lower case has no capitals left to
  // split at.
  for (std::size_t i = 0; i < clean.size();) {
    const std::size_t start = i;
    if (clean[i] >= 'A' && clean[i] <= 'Z') {
      ++i;
    } else if (!is_small(clean[i])) {
      ++i;
      continue;
    }
    while (i < clean.size() && is_small(clean[i])) ++i;
    add_if_long(std::string_view(clean).substr(start, i - start));
  }
  // The whole token is passed on without the length test, so "x" still yields one part.
  visit(common::lower(clean));
}

}  // namespace lumbrake_internal

std::vector<std::int64_t> Lumbrake::_extract_line_numbers(std::string_view query) {
  static const common::Regex kLineHint(R"(\blines?\s*:?\s*(\d+))", common::Regex::kIgnoreCase);
  static const common::Regex kLongNumber(R"(\b(\d{3,})\b)");
  std::vector<std::int64_t> numbers;
  for (const std::string& digits : kLineHint.findall(query))
    numbers.push_back(digits_value(digits));
  for (const std::string& digits : kLongNumber.findall(query)) {
    const std::int64_t value = digits_value(digits);
    if (value < 50000) numbers.push_back(value);
  }
  return numbers;
}

// Widens by one step only. The loop walks the given keywords, not the growing set, so "expensive"
// adds "performance" but not the "latency" that "performance" would add. It also means that no
// insertion disturbs the iteration.
TermSet Lumbrake::_expand_concepts(const TermSet& keywords) const {
  TermSet expanded = keywords;
  for (const std::string& keyword : keywords) {
    for (const TermMap* table : {&CONCEPT_MAP, &SYNONYM_MAP}) {
      if (auto found = table->find(keyword); found != table->end()) {
        expanded.insert(found->second.begin(), found->second.end());
      }
    }
  }
  return expanded;
}

std::string Lumbrake::_detect_query_intent(std::string_view query) {
  static const common::Regex kLine(R"(\bline\s*\d+)");
  static const common::Regex kBroad(R"(\b(all|every|list|show me|overview)\b)");
  static const common::Regex kUsage(R"(\b(how is|where is|which.*use|interact|call)\b)");
  const std::string lowered = common::lower(query);
  if (kLine.contains_match(lowered)) return "line";
  if (kBroad.contains_match(lowered)) return "broad";
  if (kUsage.contains_match(lowered)) return "usage";
  int meaningful = 0;
  for (const std::string& word : common::split_whitespace(lowered)) {
    if (!STOP_WORDS.contains(word)) ++meaningful;
  }
  // Three words outside STOP_WORDS make a concept: "explain token refresh flow" counts three and
  // is "concept", while "explain token refresh" counts two and is "symbol". An empty query is
  // "symbol" as well.
  return meaningful > 2 ? "concept" : "symbol";
}

// Holds the terms that index_chunk() marks with kInTextBag, so the two must change together.
// Keywords enter whole, without their parts, whereas the name enters with its parts. Unlike the
// indexing, this lets the TypeError of a malformed chunk reach the caller.
TermSet Lumbrake::_get_chunk_text_bag(const Json& chunk) {
  const lumbrake_internal::ChunkFields fields = lumbrake_internal::read_chunk_fields(chunk);
  TermSet bag;
  if (fields.keywords != nullptr) {
    for (const Json& keyword : *fields.keywords)
      bag.insert(common::lower(keyword.get_ref<const std::string&>()));
  }
  auto add_word = [&bag](std::string_view word) { bag.emplace(word); };
  // The lower-cased text is a temporary that lasts until the call returns, and the words are views
  // into it, so the bag has to store copies.
  lumbrake_internal::for_each_ascii_word(common::lower(fields.summary), add_word);
  lumbrake_internal::for_each_ascii_word(common::lower(fields.content), add_word);
  std::string name = common::lower(fields.name);
  if (!name.empty()) {
    TermSet parts = _decompose_compound(name);
    bag.insert(parts.begin(), parts.end());
    // The full name is added separately because the split strips punctuation from its ends. It is
    // moved only after the parts have been taken from it.
    bag.insert(std::move(name));
  }
  return bag;
}

namespace lumbrake_internal {

namespace {

// An absent field reads as empty text, but a present null is refused like any other wrong kind.
// The view points into the chunk and must not outlive it.
std::string_view text_field(const Json& chunk, std::string_view key) {
  auto found = chunk.find(key);
  if (found == chunk.end()) return {};
  if (!found->is_string()) {
    throw common::TypeError("chunk field \"" + std::string(key) + "\" must be a text, not " +
                            found->type_name());
  }
  return found->get_ref<const std::string&>();
}

}  // namespace

// Checks everything before returning, so callers may use the keywords as texts without testing
// them again. The result borrows from `chunk`, which has to stay alive and unchanged meanwhile.
// When several fields are wrong, the first in the order checked here, keywords before name,
// decides the error text.
ChunkFields read_chunk_fields(const Json& chunk) {
  if (!chunk.is_object()) {
    throw common::TypeError(std::string("chunk must be a map, not ") + chunk.type_name());
  }
  ChunkFields fields;
  if (auto keywords = chunk.find("keywords"); keywords != chunk.end()) {
    if (!keywords->is_array()) {
      throw common::TypeError(std::string("chunk field \"keywords\" must be a list, not ") +
                              keywords->type_name());
    }
    for (const Json& keyword : *keywords) {
      if (!keyword.is_string()) {
        throw common::TypeError(std::string("chunk keywords must be texts, not ") +
                                keyword.type_name());
      }
    }
    fields.keywords = &*keywords;
  }
  fields.name = text_field(chunk, "name");
  fields.summary = text_field(chunk, "summary");
  fields.content = text_field(chunk, "content");
  fields.type = text_field(chunk, "type");
  return fields;
}

double round_score(double x) {
  // Python's round(x, 3): x * 1000 rounded half-to-even as the exact product, over 1000.
  // Below 1e15 the product's ulp is at most 1/8, so its exact value is the rounded
  // product p plus the error fma gives exactly, well within half an ulp; rounding p
  // gives the integer nearest the exact product unless p lies halfway between two,
  // where the error's sign decides. The sign of the product is kept for a zero result.
  if (std::isfinite(x) && std::fabs(x) < 1e12) {
    const double product = x * 1000.0;
    const double error = std::fma(x, 1000.0, -product);
    // Rounds halves to even under the default floating-point rounding mode, which the corrections
    // below take for granted.
    double rounded = std::nearbyint(product);
    const double off = product - rounded;
    // The tie went down to the even integer, but the exact product lies above the half. The double
    // nearest 0.0005 is slightly larger than 0.0005: its product is 0.5, which rounds to 0, and
    // the positive error lifts it to 1, giving 0.001.
    if (off == 0.5 && error > 0) {
      rounded += 1.0;
    } else if (off == -0.5 && error < 0) {
      // The mirror case: -0.0005 has the product -0.5, which rounds to zero, and the negative
      // error takes it to -1, giving -0.001.
      rounded -= 1.0;
    }
    return std::copysign(rounded, product) / 1000.0;
  }
  // Takes NaN, the infinities and magnitudes from 1e12 up, where the argument above does not hold.
  return common::py_round(x, 3);
}

}  // namespace lumbrake_internal
}  // namespace vexil_coding
