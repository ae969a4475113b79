/*
 * Turns the code chunks of one file into stored, searchable records. process_file_chunks drives
 * the work: it enriches a copy of each chunk with keywords and an id, then looks for an existing
 * vector under that id, first in silvane_ and then in the store's chunk registry. Only chunks
 * still without one get an embedding text, built from their fields, keywords and question hints,
 * and go to the embedding client in a single batch. The chunks are then cached and filed as the
 * file's context. The id is the key that ties a chunk, its registry entry and its vector together.
 */
#include "vexil_coding/quindle.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "common/errors.h"
#include "common/hash.h"
#include "common/log.h"
#include "common/numbers.h"
#include "common/regex.h"
#include "common/text.h"

namespace vexil_coding {

namespace {

using common::Json;
using common::Regex;

const common::Logger& logger() { return common::Logger::get("corvane_mcp.vexil_coding.quindle"); }

// Compiled once: every chunk of every file is scanned with all of them.
struct Patterns {
  // Keyword enrichment.
  Regex name_parts{"[a-z]+|[A-Z][a-z]*|[A-Z]+(?=[A-Z][a-z]|$)"};
  // Splits at capitals and drops digits and punctuation: "getUser2" gives "get" and "User". A run
  // of capitals falls into single letters, which the length rule then discards.
  Regex piece_parts{"[a-z]+|[A-Z][a-z]*"};
  // Captures the dotted name without the "@" and stops at the parenthesis: "@app.route('/x')"
  // gives "app.route".
  Regex decorator_name{R"re(@(\w+[\.\w]*))re"};
  // The quoted text must be one bare word closed by its quote, so .query("users") gives "users"
  // while .query("SELECT * FROM users") gives nothing.
  Regex table{R"re(\.(?:query|insert|update|delete|select|from)\s*\(\s*['\"](\w+)['\"])re"};
  Regex route{R"re(@\w+\.route\s*\(\s*['\"]([^'\"]+)['\"])re"};
  Regex methods_list{R"re(methods\s*=\s*\[([^\]]+)\])re"};
  Regex quoted_word{R"re('(\w+)')re"};
  // Matches twice on a from-import: "from vexil.core import Thing" yields "vexil.core" and then
  // "Thing".
  Regex import_statement{R"re((?:from|import)\s+([\w.]+))re"};
  Regex raised_or_caught{R"re((?:raise|except)\s+(\w+))re"};
  // Two groups, object and method, which is why add_content_keywords reads it with findall_groups.
  // In "self.db.query(" the match is "db" and "query", since the name before the parenthesis must
  // directly follow the object.
  Regex call{R"re((\w+)\.(\w+)\s*\()re"};
  // Needs a lower-case letter after each capital, so "UserService" matches but "JWT" does not;
  // technical_term picks up such acronyms.
  Regex capitalised_word{R"re(\b([A-Z][a-z]+(?:[A-Z][a-z]+)*)\b)re"};
  Regex technical_term{R"re(\b(?:JWT|API|SQL|HTTP|REST|OAuth|TTL|Redis|CORS)\b)re",
                       Regex::kIgnoreCase};
  // Embedding text and question hints.
  Regex decorator{R"re(@\w+[\.\w]*(?:\([^)]*\))?)re"};
  // Covers four verbs, fewer than `table`: .select("orders") yields a keyword and a "Database
  // tables" entry but no question hints.
  Regex data_call{R"re(\.(?:query|insert|update|delete)\s*\()re"};
  Regex data_call_table{R"re(\.(?:query|insert|update|delete)\s*\(\s*['\"](\w+)['\"])re"};
  // The word boundaries demand whole words, and "_" counts as part of a word: "token" matches,
  // "tokens" and "password_hash" do not.
  Regex security{R"re(\b(bcrypt|jwt|token|hash|encrypt|password)\b)re", Regex::kIgnoreCase};
  Regex caching{R"re(\b(cache|ttl|memoize|lru)\b)re", Regex::kIgnoreCase};
  Regex rate_limiting{R"re(\b(rate|throttle|limit)\b)re", Regex::kIgnoreCase};
  // "send_email" is listed separately because there is no word boundary between "_" and "email".
  Regex email{R"re(\b(email|send_email|smtp)\b)re", Regex::kIgnoreCase};
};

const Patterns& patterns() {
  // Built on the first call; the language guarantees that threads arriving together wait for one
  // construction.
  static const Patterns compiled;
  return compiled;
}

void require_map(const Json& value, const std::string& what) {
  if (!value.is_object()) {
    throw common::TypeError(what + " must be a map, not " + value.type_name());
  }
}

// The text under `key`, "" when it is absent or empty in Python's sense (null, 0, "",
// [], {}). Any other value that is not a text is a TypeError.
std::string text_field(const Json& chunk, const std::string& key) {
  auto found = chunk.find(key);
  if (found == chunk.end() || !common::truthy(*found)) return "";
  if (!found->is_string()) {
    throw common::TypeError("chunk \"" + key + "\" must be a text, not " + found->type_name());
  }
  return found->get<std::string>();
}

// The texts of a chunk that embedding texts and question hints are made from, read in
// this order: of several fields that are not texts, the name's is reported first.
struct ChunkTexts {
  // The order of these fields is part of the contract: _prepare_embedding_text and
  // _generate_qa_hints unpack the struct by position, and as the members are texts alike, a swap
  // would compile and silently mix them up.
  std::string name;
  std::string type;
  std::string summary;
  std::string content;
};

ChunkTexts chunk_texts(const Json& chunk) {
  require_map(chunk, "chunk");
  ChunkTexts texts;
  texts.name = text_field(chunk, "name");
  texts.type = text_field(chunk, "type");
  texts.summary = text_field(chunk, "summary");
  texts.content = text_field(chunk, "content");
  return texts;
}

// The value under `key`, or `fallback` when it is absent.
Json field_or(const Json& chunk, const std::string& key, Json fallback) {
  // A key stored as null counts as present and gives null, so callers test the result with
  // truthy() instead of relying on the fallback.
  auto found = chunk.find(key);
  return found == chunk.end() ? std::move(fallback) : *found;
}

// Counts code points, not bytes, so a single accented letter of two UTF-8 bytes is still too
// short.
bool long_enough(std::string_view word) { return common::code_point_length(word) >= 2; }

// Texts without repeats, in order of first appearance.
class OrderedWords {
 public:
  void add(std::string word) {
    // insert() copies the word into the set, which leaves `word` intact to be moved into the list.
    // Comparison is exact, so "User" and "user" are two entries.
    if (seen_.insert(word).second) words_.push_back(std::move(word));
  }
  void add_lower(std::string_view word) { add(common::lower(word)); }
  const std::vector<std::string>& words() const { return words_; }

 private:
  std::vector<std::string> words_;
  std::unordered_set<std::string> seen_;
};

std::vector<std::string> distinct(const std::vector<std::string>& items) {
  OrderedWords words;
  for (const std::string& item : items) words.add(item);
  return words.words();
}

// The chunk's existing keywords: a list of texts, or a map's keys. A text counts as its
// single characters, which the length rule removes, so it gives nothing.
void add_existing_keywords(const Json& chunk, OrderedWords& words) {
  auto found = chunk.find("keywords");
  if (found == chunk.end() || found->is_string()) return;
  // Existing keywords keep their case and come first in the result, since _enrich_keywords calls
  // this before the other helpers.
  if (found->is_object()) {
    for (const auto& [key, value] : found->items()) words.add(key);
    return;
  }
  if (!found->is_array()) {
    throw common::TypeError(std::string("chunk \"keywords\" must be a list of texts, not ") +
                            found->type_name());
  }
  for (const Json& keyword : *found) {
    if (!keyword.is_string()) {
      throw common::TypeError(std::string("chunk \"keywords\" must hold texts only, not ") +
                              keyword.type_name());
    }
    words.add(keyword.get<std::string>());
  }
}

// Adds the name as written, then its parts in lower case. "UserService.get_user" gives
// "UserService.get_user", "user", "service", "get", then "userservice.get" from the split at "_",
// then "userservice" and "get_user" from the split at "."; repeats vanish in OrderedWords.
void add_name_keywords(const std::string& name, OrderedWords& words) {
  const Patterns& p = patterns();
  words.add(name);
  for (const std::string& part : p.name_parts.findall(name)) {
    if (long_enough(part)) words.add_lower(part);
  }
  if (common::contains(name, "_")) {
    for (const std::string& piece : common::split(name, "_")) {
      if (long_enough(piece)) words.add_lower(piece);
    }
  }
  if (common::contains(name, ".")) {
    for (const std::string& piece : common::split(name, ".")) {
      // Added without a length test; _enrich_keywords applies that rule once more to the finished
      // list, so short or empty pieces are dropped there.
      words.add_lower(piece);
      for (const std::string& part : p.piece_parts.findall(piece)) {
        if (long_enough(part)) words.add_lower(part);
      }
    }
  }
}

void add_content_keywords(const std::string& content, OrderedWords& words) {
  const Patterns& p = patterns();
  for (const std::string& name : p.decorator_name.findall(content)) words.add_lower(name);
  for (const std::string& table : p.table.findall(content)) {
    // A table enters under two keywords, "users" and "users_table", so that either wording finds
    // the chunk.
    std::string lowered = common::lower(table);
    words.add(lowered);
    words.add(lowered + "_table");
  }
  // The route is kept whole and by segment: "/api/users" gives "/api/users", "api" and "users".
  // The leading "/" produces an empty first segment, which is skipped.
  for (const std::string& route : p.route.findall(content)) {
    words.add_lower(route);
    for (const std::string& segment : common::split(route, "/")) {
      if (!segment.empty()) words.add_lower(segment);
    }
  }
  // Works in two steps: the first pattern takes the inside of the brackets, the second the quoted
  // words in it, so methods=['GET', 'POST'] gives "get" and "post".
  for (const std::string& list : p.methods_list.findall(content)) {
    for (const std::string& method : p.quoted_word.findall(list)) words.add_lower(method);
  }
  for (const std::string& module : p.import_statement.findall(content)) {
    // Keeps only the last part of a dotted module: "vexil.core" gives "core". A lone "." from a
    // relative import leaves an empty text, which the final length rule removes.
    std::size_t dot = module.rfind('.');
    words.add_lower(dot == std::string::npos ? module : module.substr(dot + 1));
  }
  for (const std::string& name : p.raised_or_caught.findall(content)) words.add_lower(name);
  for (const std::vector<std::string>& pair : p.call.findall_groups(content)) {
    const std::string& object = pair[0];
    const std::string& method = pair[1];
    std::string object_lower = common::lower(object);
    // The receiver names self and cls say nothing about the code, so "self.save(" adds only
    // "save".
    if (long_enough(object) && object_lower != "self" && object_lower != "cls") {
      words.add(std::move(object_lower));
    }
    if (long_enough(method)) words.add_lower(method);
  }
}

void add_summary_keywords(const std::string& summary, OrderedWords& words) {
  const Patterns& p = patterns();
  for (const std::string& word : p.capitalised_word.findall(summary)) words.add_lower(word);
  for (const std::string& term : p.technical_term.findall(summary)) words.add_lower(term);
}

bool is_excluded_keyword(const std::string& word) {
  return word == "self" || word == "cls" || word == "none" || word == "true" || word == "false";
}

// The chunk's keywords for the embedding text: a list of texts, none when empty.
std::vector<std::string> keyword_list(const Json& chunk) {
  Json keywords = field_or(chunk, "keywords", Json::array());
  // Null, an empty text and an empty list count as no keywords here, whereas add_existing_keywords
  // rejects null.
  if (!common::truthy(keywords)) return {};
  if (!keywords.is_array()) {
    throw common::TypeError(std::string("chunk \"keywords\" must be a list of texts, not ") +
                            keywords.type_name());
  }
  std::vector<std::string> list;
  for (const Json& keyword : keywords) {
    if (!keyword.is_string()) {
      throw common::TypeError(std::string("chunk \"keywords\" must hold texts only, not ") +
                              keyword.type_name());
    }
    list.push_back(keyword.get<std::string>());
  }
  return list;
}

// SHA-256 of the content with every run of white space made one blank, ends trimmed:
// the chunk identity the chunker gives, so equal code has equal ids everywhere.
std::string content_hash_id(const std::string& content) {
  return common::sha256_hex(common::join(common::split_whitespace(content), " "));
}

}  // namespace

// Without a client of its own the object takes the one `silvane` holds, so new vectors come from
// the same source as those already there.
Quindle::Quindle(CodingContextStore& store, Belvish& silvane,
                 std::shared_ptr<platform::EmbeddingClient> embedding_client)
    : store_(store),
      silvane_(silvane),
      embedding_client_(embedding_client ? std::move(embedding_client)
                                         : silvane.embedding_client()) {}

// The chunk is changed only at the end, after its fields have been read and checked, so a
// TypeError leaves it as it was. Running it again on its own result changes nothing: the old
// keywords come first and the words derived anew are already among them.
Json& Quindle::_enrich_keywords(Json& chunk) {
  require_map(chunk, "chunk");
  const std::string name = text_field(chunk, "name");
  const std::string content = text_field(chunk, "content");
  const std::string summary = text_field(chunk, "summary");
  const std::string type = text_field(chunk, "type");

  OrderedWords words;
  add_existing_keywords(chunk, words);
  if (!name.empty()) add_name_keywords(name, words);
  if (!content.empty()) add_content_keywords(content, words);
  if (!summary.empty()) add_summary_keywords(summary, words);
  if (!type.empty()) words.add_lower(type);

  Json keywords = Json::array();
  for (const std::string& word : words.words()) {
    // One filter for words from every source, existing keywords included, which lets the helpers
    // add pieces unchecked.
    if (long_enough(word) && !is_excluded_keyword(word)) keywords.push_back(word);
  }
  chunk["keywords"] = std::move(keywords);
  return chunk;
}

std::string Quindle::_prepare_embedding_text(const Json& chunk) {
  const auto [name, type, summary, content] = chunk_texts(chunk);
  const Patterns& p = patterns();
  // In process_file_chunks these are the keywords _enrich_keywords has just written, so enrichment
  // must run first for them to reach the embedding text.
  const std::vector<std::string> keywords = keyword_list(chunk);
  const Json start_line = field_or(chunk, "start_line", 0);
  const Json end_line = field_or(chunk, "end_line", 0);

  std::vector<std::string> lines;
  if (!name.empty() || !type.empty()) {
    // strip() removes the blank left over when type or name is empty: "" and "load" give "load",
    // not " load".
    lines.push_back(common::strip(type + " " + name));
    if (std::size_t dot = name.rfind('.'); dot != std::string::npos) {
      // Splits at the last dot, whatever the chunk's type: "a.b.run" becomes "Method run of class
      // a.b".
      lines.push_back("Method " + name.substr(dot + 1) + " of class " + name.substr(0, dot));
    }
  }
  if (!summary.empty()) lines.push_back(summary);
  if (!content.empty()) {
    // Only the beginning of the content is quoted, but the patterns below scan all of it, so a
    // table or exception far down in a long chunk still shapes the vector.
    lines.push_back(common::slice(content, 0, 600));
    auto add_listed = [&lines](const char* label, const std::vector<std::string>& found) {
      if (!found.empty()) lines.push_back(label + common::join(found, ", "));
    };
    add_listed("Decorators: ", p.decorator.findall(content));
    add_listed("HTTP methods: ", p.methods_list.findall(content));
    // Tables and exceptions tend to recur within a chunk and are listed once; decorators and
    // method lists stay as found.
    add_listed("Database tables: ", distinct(p.table.findall(content)));
    add_listed("Exceptions: ", distinct(p.raised_or_caught.findall(content)));
  }
  std::vector<std::string> hints = _generate_qa_hints(chunk);
  if (!hints.empty()) lines.push_back("Related questions: " + common::join(hints, " | "));
  if (!keywords.empty()) lines.push_back("Keywords: " + common::join(keywords, ", "));
  // One of the two is enough: start 12 without an end is written as "Lines: 12-0". With both
  // absent or 0 the line is left out.
  if (common::truthy(start_line) || common::truthy(end_line)) {
    lines.push_back("Lines: " + common::display_text(start_line) + "-" +
                    common::display_text(end_line));
  }
  // Empty when the chunk offers nothing to describe; process_file_chunks then sends no text for
  // it.
  return common::join(lines, "\n");
}

std::vector<std::string> Quindle::_generate_qa_hints(const Json& chunk) {
  const auto [name, type, summary, content] = chunk_texts(chunk);
  const Patterns& p = patterns();

  std::vector<std::string> hints;
  if (type == "class") {
    hints.push_back("What does the " + name + " class do?");
    hints.push_back("How does " + name + " work?");
  } else if (type == "function" || type == "method") {
    std::size_t last_dot = name.rfind('.');
    std::string short_name = last_dot == std::string::npos ? name : name.substr(last_dot + 1);
    hints.push_back("What does " + short_name + " do?");
    hints.push_back("How does " + short_name + " work?");
    if (last_dot != std::string::npos) {
      // Takes the part before the first dot, while the short name follows the last one: "a.b.run"
      // asks "How does a handle run?".
      hints.push_back("How does " + name.substr(0, name.find('.')) + " handle " + short_name + "?");
    }
  }
  if (!content.empty()) {
    // Whatever matches data_call_table also matches data_call, so this test only decides whether
    // the second scan is worth running. A call without a quoted table, such as db.query(sql),
    // passes it and adds no hint.
    if (p.data_call.contains_match(content)) {
      for (const std::string& table : distinct(p.data_call_table.findall(content))) {
        hints.push_back("Which functions interact with the " + table + " table?");
        hints.push_back("How is the " + table + " table used?");
      }
    }
    if (p.security.contains_match(content)) {
      hints.push_back("How is security implemented?");
      hints.push_back("What security measures are in place?");
    }
    if (p.caching.contains_match(content)) {
      hints.push_back("How is caching used?");
      hints.push_back("How to improve performance?");
    }
    if (p.rate_limiting.contains_match(content)) {
      hints.push_back("How are API endpoints protected?");
      hints.push_back("What prevents too many requests?");
    }
    if (p.email.contains_match(content)) hints.push_back("How are emails sent?");
  }
  if (!summary.empty()) {
    const std::string lowered = common::lower(summary);
    // These are substring tests on the lower-cased summary, so "Resets the Password" qualifies,
    // and the two words need not be adjacent.
    if (common::contains(lowered, "reset") && common::contains(lowered, "password")) {
      hints.push_back("What happens when a user forgets their password?");
    }
    if (common::contains(lowered, "migration")) {
      hints.push_back("How are database schema changes managed?");
    }
    if (common::contains(lowered, "refresh") && common::contains(lowered, "token")) {
      hints.push_back("What happens when a token expires?");
    }
  }
  // The order above is therefore a ranking. A dotted method gives three hints and one table two
  // more, which makes five, so security, caching and summary hints are cut.
  if (hints.size() > 5) hints.resize(5);
  return hints;
}

Json Quindle::process_file_chunks(std::string_view agent_id, std::string_view file_path,
                                  const Json& chunks, std::string_view language,
                                  std::string_view session_id) {
  if (agent_id.empty()) throw common::ValueError("agent_id must not be empty");
  if (!chunks.is_array()) {
    throw common::TypeError(std::string("chunks must be a list, not ") + chunks.type_name());
  }
  // Checked over the whole list first, so a wrong item is reported before any chunk is enriched.
  for (const Json& chunk : chunks) require_map(chunk, "every item of chunks");

  // Every chunk is enriched and given its id before anything is read or written, so a
  // bad chunk ends the call with nothing stored.
  Json enriched = Json::array();
  std::vector<std::string> hash_ids;  // one per chunk, "" for a chunk without an id
  for (const Json& incoming : chunks) {
    // Works on a copy; the caller's chunks keep their keywords and ids as they were.
    Json chunk = incoming;
    _enrich_keywords(chunk);
    std::string hash_id = text_field(chunk, "hash_id");
    if (hash_id.empty()) {
      std::string content = text_field(chunk, "content");
      // An id sent with the chunk wins; only a chunk without one gets the hash of its content. The
      // assignment fills the local and the chunk together, so both hold the same id.
      if (!content.empty()) chunk["hash_id"] = hash_id = content_hash_id(content);
    }
    if (!hash_id.empty()) chunk["embedding_id"] = hash_id;
    // A vector sent with the chunk is dropped: the loops below take vectors from silvane_, the
    // registry or the client, and the stored record refers to them by "embedding_id".
    chunk.erase("vector");
    enriched.push_back(std::move(chunk));
    // Pushed in step with `enriched`, "" included, because the loop below uses one index for both
    // lists and for the registry's answer.
    hash_ids.push_back(std::move(hash_id));
  }

  // A vector found held stays so until the file's context names it: no other writer
  // of the agent's files can delete it in between.
  CodingContextStore::AgentLock lock(store_, agent_id);
  // The registry is read once for the whole file, when the first chunk lacks a vector.
  std::optional<std::vector<std::optional<Json>>> filed;
  std::vector<std::string> batch_texts;
  std::vector<std::size_t> batch_positions;
  for (std::size_t k = 0; k < enriched.size(); ++k) {
    const std::string& hash_id = hash_ids[k];
    bool has_vector = false;
    if (!hash_id.empty()) {
      std::optional<platform::Vector> held = silvane_.get_vector(agent_id, hash_id);
      // A held but empty vector counts as missing, so the chunk gets another chance at the
      // registry and the client.
      has_vector = held && !held->empty();
      if (!has_vector) {
        if (!filed) filed = store_.get_cached_chunks(hash_ids);
        const std::optional<Json>& entry = (*filed)[k];
        if (entry && entry->is_object() && common::truthy(field_or(*entry, "vector", nullptr))) {
          // Copies the registry's vector to this agent, which spares an embedding call for code
          // that was embedded before. With three chunks, the first held, the second in the
          // registry and the third new, only the third is sent and batch_positions is {2}.
          silvane_.add_vector_raw(agent_id, hash_id, (*entry)["vector"]);
          has_vector = true;
        }
      }
    }
    if (!has_vector) {
      std::string text = _prepare_embedding_text(enriched[k]);
      if (!text.empty()) {
        batch_texts.push_back(std::move(text));
        // Maps a place in the batch back to its chunk, as held chunks and those with no text leave
        // gaps.
        batch_positions.push_back(k);
      }
    }
  }

  if (!batch_texts.empty()) {
    try {
      std::vector<platform::Vector> vectors = embedding_client_->embed_batch(batch_texts);
      std::vector<std::pair<std::string, platform::Vector>> new_vectors;
      // Pairs only as many as both sides have, so an answer shorter than the batch leaves the last
      // chunks without vectors instead of reading past the end.
      std::size_t paired = std::min(vectors.size(), batch_positions.size());
      for (std::size_t k = 0; k < paired; ++k) {
        // An empty vector is the client's "no vector": storing it would only mark the
        // chunk as embedded when it is not.
        if (vectors[k].empty()) continue;
        std::string hash_id = text_field(enriched[batch_positions[k]], "hash_id");
        // A chunk without an id has no key to file a vector under, so its vector is let go.
        if (!hash_id.empty()) new_vectors.emplace_back(std::move(hash_id), std::move(vectors[k]));
      }
      silvane_.add_vectors_raw(agent_id, new_vectors);
    } catch (const std::exception& error) {
      // A failed embedding is logged and does not end the call: the chunks are still stored,
      // without vectors. When they are processed again the lookup misses and they are sent once
      // more.
      logger().error(std::string("Batch embedding failed: ") + error.what());
    }
  }

  store_.cache_chunks(enriched);  // a chunk without an id is left out
  // Still under the agent's lock, which ends only on return; this call makes the file's context
  // name the vectors found or added above.
  return store_.store_file_chunks(agent_id, file_path, enriched, language, session_id);
}

}  // namespace vexil_coding
