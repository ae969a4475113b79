#include "platform/embedding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "common/json.h"
#include "common/numbers.h"
#include "platform/vector_file.h"
#include "support/test_support.h"

namespace platform {
namespace {

double cosine(EmbeddingClient& client, const std::string& a, const std::string& b) {
  return client.cosine_similarity(client.embed(a), client.embed(b));
}

TEST(RemoteEmbeddingClient, VectorsAreFixedNormalisedAndOfTheClientsDimension) {
  RemoteEmbeddingClient client("/nonexistent/.embedding_cache");
  Vector vector = client.embed("def parse_config(path): return load(path)");
  ASSERT_EQ(vector.size(), 384u);
  EXPECT_EQ(client.dimension(), 384);
  EXPECT_NEAR(euclidean_norm(vector), 1.0, 1e-12);
  // Golden components (the first four that are not zero): any change to tokenising or
  // hashing would make new vectors incomparable with stored ones.
  const std::pair<std::size_t, double> golden[4] = {{6, 0.10910894511799619},
                                                    {27, -0.21821789023599239},
                                                    {29, 0.21821789023599239},
                                                    {37, 0.21821789023599239}};
  std::vector<std::pair<std::size_t, double>> leading;
  for (std::size_t i = 0; i < vector.size() && leading.size() < 4; ++i) {
    if (vector[i] != 0.0) leading.emplace_back(i, vector[i]);
  }
  using Component = std::pair<std::size_t, double>;
  EXPECT_EQ(leading, (std::vector<Component>(std::begin(golden), std::end(golden))));
  // A second client, with no shared state, gives the same bits.
  RemoteEmbeddingClient other("/elsewhere");
  EXPECT_EQ(other.embed("def parse_config(path): return load(path)"), vector);
}

TEST(RemoteEmbeddingClient, TextsSharingIdentifiersScoreHigher) {
  RemoteEmbeddingClient client("cache");
  double near = cosine(client, "parse config file", "config_parser");
  double far = cosine(client, "parse config file", "render widget");
  EXPECT_GT(near, far);
  EXPECT_GT(near, 0.2);
  EXPECT_GT(cosine(client, "getUserName", "user name lookup"),
            cosine(client, "getUserName", "draw the chart"));
  EXPECT_DOUBLE_EQ(cosine(client, "same text", "same text"), 1.0);
}

TEST(RemoteEmbeddingClient, EmptyAndPunctuationOnlyTextsGiveZeroVectors) {
  RemoteEmbeddingClient client("cache");
  for (const char* text : {"", "  ", "+-*/ ()", "___"}) {
    Vector vector = client.embed(text);
    ASSERT_EQ(vector.size(), 384u) << text;
    EXPECT_EQ(euclidean_norm(vector), 0.0) << text;
    EXPECT_EQ(client.cosine_similarity(vector, client.embed("word")), 0.0) << text;
  }
}

TEST(RemoteEmbeddingClient, NonAsciiTextsEmbedByCodePoint) {
  RemoteEmbeddingClient client("cache");
  EXPECT_GT(cosine(client, "Größe berechnen", "GRÖSSE"), cosine(client, "Größe", "Farbe"));
  EXPECT_NEAR(euclidean_norm(client.embed("日本語のテキスト")), 1.0, 1e-12);
}

TEST(RemoteEmbeddingClient, CacheHoldsOneEntryPerDistinctTextUpToItsCapacity) {
  RemoteEmbeddingClient client("cache", 8, 2);
  client.embed("a");
  client.embed("a");
  EXPECT_EQ(client.cache_size(), 1u);
  client.embed_batch({"b", "c", "b"});
  EXPECT_EQ(client.cache_size(), 2u);
  EXPECT_EQ(client.embed("a").size(), 8u);
}

TEST(RemoteEmbeddingClient, BatchGivesOneVectorPerTextInOrder) {
  RemoteEmbeddingClient client("cache");
  std::vector<Vector> batch = client.embed_batch({"alpha beta", "gamma"});
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0], client.embed("alpha beta"));
  EXPECT_EQ(batch[1], client.embed("gamma"));
}

TEST(RemoteEmbeddingClient, ConcurrentCallersSeeTheSameVectors) {
  RemoteEmbeddingClient client("cache", 384, 16);
  Vector expected = RemoteEmbeddingClient("other").embed("shared text 7");
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        client.embed("text " + std::to_string((i + t) % 40));
        if (client.embed("shared text 7") != expected) ++mismatches;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_LE(client.cache_size(), 16u);
}

TEST(CosineSimilarity, RefusesVectorsOfDifferentLengths) {
  RemoteEmbeddingClient client("cache");
  EXPECT_THROW(client.cosine_similarity(Vector{1, 0}, Vector{1, 0, 0}), common::ValueError);
  EXPECT_DOUBLE_EQ(client.cosine_similarity(Vector{1, 0}, Vector{1, 1}), 1 / std::sqrt(2.0));
  EXPECT_EQ(client.cosine_similarity(Vector{0, 0}, Vector{1, 1}), 0.0);
  EXPECT_EQ(dot_product(Vector{1, 2, 3}, Vector{4, 5}), 14.0);
}

// Summed over the non-zero components alone, the product is the full one to the bit as
// long as the other vector is finite where the skipped zeros are.
TEST(SparseDotProduct, IsTheFullProductWhereTheOtherVectorIsFinite) {
  const Vector a{0.0, 0.1, -0.0, 1e-300, 0.0, -0.7, 0.0, 1e300};
  const std::vector<std::size_t> nonzero = nonzero_positions(a);
  EXPECT_EQ(nonzero, (std::vector<std::size_t>{1, 3, 5, 7}));
  const Vector finite[] = {
      {5.0, 0.3, 7.0, 1e-300, -2.0, 0.11, 9.0, 1e-300},
      {-1e308, -0.1, 1e308, 0.0, 3.0, 0.0, -0.0, 0.0},  // products cancelling to zero
      {1.0, 2.0, 3.0},                                  // shorter
  };
  for (const Vector& b : finite) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(sparse_dot_product(a, nonzero, b)),
              std::bit_cast<std::uint64_t>(dot_product(a, b)));
  }
}

TEST(CreateVector, AcceptsListsOfNumbersOnly) {
  EXPECT_EQ(create_vector(common::Json::parse("[1, 2.5, -3e-5]")), (Vector{1, 2.5, -3e-5}));
  EXPECT_EQ(create_vector(common::Json::array()), Vector{});
  for (const char* bad : {R"("text")", "null", "{}", R"([1, "2"])", "[true]", "[[1]]"}) {
    EXPECT_THROW(create_vector(common::Json::parse(bad)), common::TypeError) << bad;
  }
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

std::string printed(VectorTable& table) {
  std::string text;
  for (std::string_view piece : table.printed_pieces()) text += piece;
  return text;
}

TEST(VectorTable, RemovesManyIdsInOnePassAndKeepsTheRestInOrder) {
  VectorTable table;
  for (int i = 0; i < 6; ++i) table.set("id" + std::to_string(i), std::vector<double>{i * 0.5});
  table.set_list("exact", common::loads("[1, 2.5]"));
  const std::string before = table.dump();
  EXPECT_EQ(printed(table), before);
  EXPECT_EQ(table.erase_all({"id1", "id4", "missing", "id1", "exact"}), 3u);
  EXPECT_EQ(table.size(), 4u);
  EXPECT_EQ(printed(table), "{\"id0\": [0.0], \"id2\": [1.0], \"id3\": [1.5], \"id5\": [2.5]}");
  table.set("id2", std::vector<double>{1e-05});
  table.set("new", std::vector<double>{1e16});
  EXPECT_EQ(printed(table), table.dump());
  EXPECT_EQ(table.dump(),
            "{\"id0\": [0.0], \"id2\": [1e-05], \"id3\": [1.5], \"id5\": [2.5], \"new\": [1e+16]}");
  EXPECT_EQ(table.find("id5"), 3u);
  EXPECT_EQ(table.find("new"), 4u);
}

// Ids are found at their places through growth, replacements and removals of every
// size, as a list of the ids in table order has them.
TEST(VectorTable, FindsEveryIdAtItsPlaceThroughAnyChange) {
  std::mt19937 random(3);
  VectorTable table;
  std::vector<std::string> order;
  auto check = [&](const std::string& step) {
    ASSERT_EQ(table.size(), order.size()) << step;
    for (std::size_t i = 0; i < order.size(); ++i) {
      ASSERT_EQ(table.find(order[i]), i) << step;
      ASSERT_EQ(table.id(i), order[i]) << step;
    }
    ASSERT_FALSE(table.contains("never")) << step;
  };
  int next = 0;
  for (int round = 0; round < 40; ++round) {
    const int additions = std::uniform_int_distribution<int>(0, 300)(random);
    for (int a = 0; a < additions; ++a) {
      const std::string id = "id" + std::to_string(next++);
      table.set(id, std::vector<double>{1.0});
      order.push_back(id);
    }
    if (!order.empty()) {
      table.set(order[order.size() / 2], std::vector<double>{2.0});  // keeps its place
    }
    check("after additions, round " + std::to_string(round));
    std::vector<std::string> removed;
    const int share = std::uniform_int_distribution<int>(0, 4)(random);
    std::vector<std::string> kept;
    for (const std::string& id : order) {
      (std::uniform_int_distribution<int>(0, 4)(random) < share ? removed : kept).push_back(id);
    }
    removed.push_back("missing");
    if (!removed.empty()) removed.push_back(removed.front());
    EXPECT_EQ(table.erase_all(removed), order.size() - kept.size());
    order = kept;
    check("after removals, round " + std::to_string(round));
  }
}

// A table read straight from a file's text is the table read from its parsed value,
// vector for vector and byte for byte; any text outside the plain form is left to the
// general reader.
TEST(VectorTable, PlainTextReadsAsItsParsedValue) {
  std::vector<std::string> plain = {
      R"({"a": [0.25, -0.0, 1e-05, 1E5, 2.5e+300], "b": [], "c": [0.1, 0.2]})",
      R"({"z": [0.0, 0.05, 0.0e1, 0.0E-1, 0.0]})",
      "  {\n\t\"a\" :[ 1.0 ,2.0 ]\r\n}  ",
      "{}",
      R"({"0123456789abcdef": [-1.5e-300, 123456789.125]})",
      // Entries in the written form beside entries that are not (kept and printed).
      "{\"a\": [0.25, 1e-05], \"b\": [1E5], \"c\": [0.10], \"d\": [1.0,2.0], \"e\x7f\": [0.5], "
      "\"f\": [], \"g\": [-0.0, 0.0]}",
      // A number read before, again with a space after it and as the last of a list.
      R"({"a": [0.25, 0.25 , 0.25], "b": [0.25,0.25]})",
  };
  // Many distinct numbers of one length, so that texts the reader remembers share places:
  // short ones, and long ones that differ only past their sixteenth byte.
  for (const std::string prefix : {"0.", "0.10000000000000"}) {
    std::string many = R"({"m": [)";
    for (int i = 0; i < 1000; ++i) {
      many += (i > 0 ? ", " : "") + prefix + std::to_string(1000 + i) + "5";
    }
    plain.push_back(many + "]}");
  }
  for (const std::string& text : plain) {
    std::optional<VectorTable> direct =
        VectorTable::from_plain_text(std::make_shared<const std::string>(text));
    ASSERT_TRUE(direct.has_value()) << text;
    const VectorTable parsed = VectorTable::from_json(common::loads(text));
    EXPECT_EQ(direct->dump(), parsed.dump()) << text;
    ASSERT_EQ(direct->size(), parsed.size());
    for (std::size_t i = 0; i < parsed.size(); ++i) {
      EXPECT_EQ(direct->id(i), parsed.id(i));
      EXPECT_TRUE(std::ranges::equal(direct->vector(i), parsed.vector(i)));
      EXPECT_EQ(direct->norm(i), parsed.norm(i));
    }
    EXPECT_EQ(printed(*direct), parsed.dump()) << text;
    if (direct->empty()) continue;
    // A changed or removed entry is written anew beside those still as read.
    VectorTable changed = *direct;
    changed.set(changed.id(0), std::vector<double>{0.5, 2.0});
    changed.erase(changed.id(changed.size() - 1));
    VectorTable expected = parsed;
    expected.set(expected.id(0), std::vector<double>{0.5, 2.0});
    expected.erase(expected.id(expected.size() - 1));
    EXPECT_EQ(printed(changed), expected.dump()) << text;
    EXPECT_EQ(changed.dump(), expected.dump()) << text;
  }
  // The text is held while an entry is written from it, and let go after.
  const auto text = std::make_shared<const std::string>(R"({"a": [0.5], "b": [1e-05]})");
  std::optional<VectorTable> table = VectorTable::from_plain_text(text);
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(text.use_count(), 2);
  table->set("a", std::vector<double>{2.0});
  EXPECT_EQ(text.use_count(), 2);
  table->erase("b");
  EXPECT_EQ(text.use_count(), 1);
  EXPECT_EQ(printed(*table), R"({"a": [2.0]})");

  const std::vector<std::string> other = {
      R"({"a": [1, 2.5]})",           // integers are written back as integers
      R"({"a": [NaN]})",              // the non-finite spellings
      R"({"a": [-Infinity]})",        //
      R"({"a\u00e9": [1.0]})",        // an escape
      "{\"\xc3\xa9\": [1.0]}",        // a non-ASCII id
      R"({"a": [1.0], "a": [2.0]})",  // a repeated id: first place, last value
      R"({"a": [1e400]})",            // out of range
      R"({"a": [01.5]})",             // malformed numbers
      R"({"a": [1.]})",               //
      R"({"a": [.5]})",               //
      R"({"a": [+1.5]})",             //
      R"({"a": [0.25, 0.25.5]})",     // a number read before, then more
      R"({"a": [0.25, 0.25e]})",      //
      R"({"a": [, 0.25, 0.5]})",      // no number before a separator
      R"({"a": [0.25, , 0.5]})",      //
      R"({"a": [0.25,]}      )",      //
      R"({"a": [1.5],})",             // malformed texts
      R"({"a": [1.5)",                //
      R"({"a": [1.5]} x)",            //
      R"({"a": 1.5})",                // not a list
      R"({"a": [[1.5]]})",            //
      "null",                         //
      "\xEF\xBB\xBF{}",               // a byte order mark
  };
  for (const std::string& text : other) {
    EXPECT_FALSE(
        VectorTable::from_plain_text(std::make_shared<const std::string>(text)).has_value())
        << text;
  }
}

// Tables written with a few places in another form than the written one (other
// spacing, other spellings of a number) read back and write as their parsed value.
TEST(VectorTable, PlainTextInAnyFormWritesAsItsParsedValue) {
  std::mt19937 random(11);
  auto chance = [&random](int one_in) {
    return std::uniform_int_distribution<int>(1, one_in)(random) == 1;
  };
  const std::vector<double> values = {0.0, -0.0, 0.5, 1e-05, 1e16, 0.1, 1.0 / 3, 123.0, -2.5e-300};
  for (int round = 0; round < 2000; ++round) {
    std::string text = "{";
    const int entries = std::uniform_int_distribution<int>(1, 3)(random);
    for (int e = 0; e < entries; ++e) {
      if (e > 0) text += ", ";
      text += "\"id" + std::to_string(e) + (chance(10) ? "\x7f" : "") + "\"";
      text += chance(10) ? (chance(2) ? " : [" : ":[") : ": [";
      const int count = std::uniform_int_distribution<int>(0, 4)(random);
      for (int i = 0; i < count; ++i) {
        if (i > 0) text += chance(10) ? "," : ", ";
        const double value =
            values[std::uniform_int_distribution<std::size_t>(0, values.size() - 1)(random)];
        char spelled[64];
        if (chance(6)) {
          std::snprintf(spelled, sizeof spelled, chance(2) ? "%.17e" : "%.1f", value);
        } else {
          spelled[common::detail::write_float_repr(spelled, value) - spelled] = '\0';
        }
        text += spelled;
      }
      text += chance(10) ? " ]" : "]";
    }
    text += "}";
    std::optional<VectorTable> direct =
        VectorTable::from_plain_text(std::make_shared<const std::string>(text));
    ASSERT_TRUE(direct.has_value()) << text;
    ASSERT_EQ(printed(*direct), VectorTable::from_json(common::loads(text)).dump()) << text;
  }
}

// Texts a few bytes away from a plain one, most of them no JSON at all: the direct
// reader refuses every text the general reader refuses, and reads every other one either
// as the general reader does or not at all.
TEST(VectorTable, PlainTextNearlyPlainReadsAsTheGeneralReaderOrNotAtAll) {
  std::mt19937 random(17);
  const std::string alphabet = "0123456789.eE+-, []{}:\"x";
  const std::string base =
      R"({"a": [0.25, 0.5, 0.25, 1e-05, 0.5], "b": [0.25, 0.25, -0.5, 0.5, 0.25, 0.125]})";
  for (int round = 0; round < 20000; ++round) {
    const std::string text = test_support::edited_nearby(base, alphabet, random);
    std::optional<VectorTable> direct =
        VectorTable::from_plain_text(std::make_shared<const std::string>(text));
    std::optional<std::string> general;
    try {
      general = VectorTable::from_json(common::loads(text)).dump();
    } catch (const common::Error&) {
    }
    if (!general) {
      ASSERT_FALSE(direct.has_value()) << text;
    } else if (direct) {
      ASSERT_EQ(printed(*direct), *general) << text;
    }
  }
}

// Vectors whose values no longer lie in table order (a replaced vector of another
// length moves to the end of the values) keep their values when the values are packed
// together, which an addition does once the array would have to grow after removals.
TEST(VectorTable, KeepsEachVectorWhenTheValuesArePackedAfterRemovals) {
  VectorTable table;
  for (int i = 0; i < 8; ++i) {
    table.set("id" + std::to_string(i), std::vector<double>{i * 1.0, i * 2.0});
  }
  table.set("id1", std::vector<double>{7.0, 8.0, 9.0});
  table.set("id6", std::vector<double>{-1.0});
  table.set("id0", std::vector<double>{0.25, 0.5});  // same length: stays in place
  table.erase_all({"id2", "id3", "id4", "id5", "id7"});
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table.dump(), "{\"id0\": [0.25, 0.5], \"id1\": [7.0, 8.0, 9.0], \"id6\": [-1.0]}");
  EXPECT_EQ(std::vector<double>(table.vector(1).begin(), table.vector(1).end()),
            (std::vector<double>{7.0, 8.0, 9.0}));
  table.set("id8", std::vector<double>{3.0, 4.0});
  EXPECT_EQ(table.norm(3), 5.0);
  EXPECT_EQ(table.dump(),
            "{\"id0\": [0.25, 0.5], \"id1\": [7.0, 8.0, 9.0], \"id6\": [-1.0], "
            "\"id8\": [3.0, 4.0]}");
  // Enough additions to outgrow the array, so the space of the removed is taken back.
  for (int i = 0; i < 64; ++i) table.set("more" + std::to_string(i), std::vector<double>{1.0 * i});
  EXPECT_EQ(std::vector<double>(table.vector(1).begin(), table.vector(1).end()),
            (std::vector<double>{7.0, 8.0, 9.0}));
  EXPECT_EQ(table.vector(2)[0], -1.0);
  EXPECT_EQ(table.norm(3), 5.0);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(table.vector(4 + i)[0], 1.0 * i) << i;
}

// Every product bit-identical to the full dot product, for the entries it covers.
void expect_products_match(const VectorTable& table, const std::vector<double>& query) {
  const std::vector<double> products = table.dot_products(query, nonzero_positions(query));
  ASSERT_EQ(products.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::span<const double> vector = table.vector(i);
    const bool covered = vector.size() == query.size() && std::isfinite(table.norm(i));
    const double expected = covered ? dot_product(query, vector) : 0.0;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(products[i]), std::bit_cast<std::uint64_t>(expected))
        << table.id(i);
  }
}

TEST(VectorTable, DotProductsMatchTheFullProductThroughEveryChange) {
  std::mt19937 random(3);
  std::uniform_real_distribution<double> number(-1.0, 1.0);
  auto sparse_vector = [&](std::size_t length) {
    std::vector<double> values(length, 0.0);
    for (double& value : values) {
      if (random() % 3 == 0) value = number(random) * std::pow(10.0, random() % 7 - 3.0);
    }
    return values;
  };
  VectorTable table;
  for (int i = 0; i < 40; ++i) table.set("m" + std::to_string(i), sparse_vector(16));
  table.set("short", sparse_vector(8));
  table.set("infinite", std::vector<double>(16, std::numeric_limits<double>::infinity()));
  const std::vector<double> query = sparse_vector(16);
  expect_products_match(table, query);

  const VectorTable copy = table;  // shares what the table has made so far
  for (int i = 40; i < 50; ++i) table.set("m" + std::to_string(i), sparse_vector(16));
  expect_products_match(table, query);
  expect_products_match(copy, query);
  table.set("m3", sparse_vector(16));
  expect_products_match(table, query);
  table.erase_all({"m0", "m7", "short"});
  expect_products_match(table, query);
  expect_products_match(table, sparse_vector(8));  // another length
  expect_products_match(table, std::vector<double>(16, 0.0));
  expect_products_match(copy, query);

  // Searches of one table from many threads, which extend its index at once, all get
  // the products a table of their own gives.
  table.set("appended", sparse_vector(16));
  const VectorTable alone = table;
  expect_products_match(alone, query);
  const std::vector<double> expected = alone.dot_products(query, nonzero_positions(query));
  std::atomic<int> mismatches{0};
  std::vector<std::thread> searches;
  for (int t = 0; t < 8; ++t) {
    searches.emplace_back([&, shared = static_cast<const VectorTable*>(&table)] {
      for (int round = 0; round < 20; ++round) {
        if (shared->dot_products(query, nonzero_positions(query)) != expected) ++mismatches;
      }
    });
  }
  for (std::thread& search : searches) search.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace platform
