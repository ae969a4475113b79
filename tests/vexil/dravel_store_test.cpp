/*
 * Checks a content-addressed object store on disk: a record becomes JSON text, the text is hashed
 * to a 64-digit identity, and the compressed text is filed under that identity and read back. Each
 * test makes its own temporary directory and store, so no state passes between tests. Several
 * store through the typed calls and then inspect the files directly, because the returned records
 * alone would not show a rewritten or leftover file. Others plant or damage files without going
 * through the store, which pins down what reads as absent, what raises and what the next store
 * call writes again.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/files.h"
#include "common/hash.h"
#include "common/zlib.h"
#include "support/test_support.h"
#include "vexil/dravel.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;
using common::Json;

std::vector<std::string> entries_of(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// Every object file under the store, as identity -> path.
std::vector<std::pair<std::string, fs::path>> object_files(const Dravel& store) {
  std::vector<std::pair<std::string, fs::path>> files;
  for (const auto& entry : fs::recursive_directory_iterator(store.objects_path())) {
    if (!entry.is_regular_file()) continue;
    // The first two digits of an identity are the directory and the other 62 the file name, so
    // joining both gives the identity back.
    std::string sha =
        entry.path().parent_path().filename().string() + entry.path().filename().string();
    files.emplace_back(sha, entry.path());
  }
  return files;
}

void put_file(const std::string& path, const std::string& bytes) {
  // An identity made up by a test has no prefix directory yet, so it must be created before the
  // write.
  fs::create_directories(fs::path(path).parent_path());
  common::write_file_atomic(path, bytes);
}

TEST(DravelStore, ConstructionLaysOutTheStoreOnce) {
  test_support::TempDir dir;
  std::string root = (dir / "nested/.vexil").string();
  Dravel store(root);
  EXPECT_EQ(store.root_path(), root);
  for (const char* sub : {"objects", "refs/heads", "refs/tags", "refs/agents"}) {
    EXPECT_TRUE(fs::is_directory(root + "/" + sub)) << sub;
  }
  EXPECT_EQ(common::read_file(root + "/HEAD"), "ref: refs/heads/main\n");
  EXPECT_EQ(store.agents_path(), root + "/refs/agents");

  // Changing HEAD shows whether a second construction over the same directory would reset it. The
  // "/./" ending must also be normalised away from the root path.
  common::write_file_atomic(root + "/HEAD", "something else");
  Dravel again(root + "/./");
  EXPECT_EQ(again.root_path(), root);
  EXPECT_EQ(common::read_file(root + "/HEAD"), "something else");
}

TEST(DravelStore, RelativeRootResolvesAgainstTheWorkingDirectoryAtConstruction) {
  test_support::TempDir dir;
  Dravel store = [&] {
    // The working directory is restored when the lambda returns, so the checks below pass only if
    // the constructor has already made the root absolute.
    test_support::ScopedWorkingDirectory cwd(dir.path());
    return Dravel("./.vexil");
  }();
  EXPECT_EQ(store.root_path(), fs::canonical(dir.path()).string() + "/.vexil");
  EXPECT_TRUE(fs::exists(dir / ".vexil/HEAD"));
}

TEST(DravelStore, RecordsRoundTripThroughObjectFiles) {
  test_support::TempDir dir;
  Dravel store((dir / ".vexil").string());
  // The values are chosen to be easy to lose in JSON: a non-ASCII letter, a newline, a float with
  // no fraction and an integer inside the metadata.
  MemoryBlob blob{.content = "caf\u00e9\nline",
                  .importance = 1.0,
                  .tags = {"a"},
                  .metadata = {{"entry_id", "e1"}, {"n", 3}}};
  MemoryBlob not_a_number{.content = "nan", .importance = std::nan("")};
  CognitiveTree tree{
      .entries = {TreeEntry{
          .mode = "episodic", .sha = blob.sha(), .path = "episodic/x", .name = "caf\u00e9 line"}}};
  MemoryCommit commit{.tree_sha = tree.sha(),
                      .message = "m",
                      .author = "a",
                      .agent_id = "g",
                      .parents = {std::string(64, 'a')},
                      .stats = {{"added", 1}, {"total", 1}}};

  std::string blob_sha = store.store_blob(blob);
  EXPECT_EQ(blob_sha, blob.sha());
  EXPECT_EQ(store.store_tree(tree), tree.sha());
  EXPECT_EQ(store.store_commit(commit), commit.sha());
  std::string nan_sha = store.store_blob(not_a_number);

  std::optional<MemoryBlob> read_blob = store.get_blob(blob_sha);
  ASSERT_TRUE(read_blob);
  EXPECT_EQ(read_blob->to_dict(), blob.to_dict());
  // The number kinds are checked apart from the values, since 1.0 written back as 1 would be
  // different text and so hash differently.
  EXPECT_TRUE(read_blob->importance.is_number_float());
  EXPECT_TRUE(read_blob->metadata["n"].is_number_integer());
  EXPECT_EQ(store.get_tree(tree.sha())->to_dict(), tree.to_dict());
  EXPECT_EQ(store.get_commit(commit.sha())->to_dict(), commit.to_dict());
  std::optional<MemoryBlob> read_nan = store.get_blob(nan_sha);
  ASSERT_TRUE(read_nan);
  // NaN is not equal to itself, so this record is checked by isnan and by its identity instead of
  // by comparing maps.
  EXPECT_TRUE(std::isnan(read_nan->importance.get<double>()));
  EXPECT_EQ(read_nan->sha(), nan_sha);

  // Every object file is a zlib stream whose content hashes to the file's name.
  auto files = object_files(store);
  // Two blobs, one tree and one commit were stored, each in its own file.
  ASSERT_EQ(files.size(), 4u);
  for (const auto& [sha, path] : files) {
    std::string bytes = common::read_file(path);
    EXPECT_EQ(bytes.substr(0, 2), "\x78\x9c") << path;
    std::string text = common::zlib_decompress(bytes);
    // The hash covers the uncompressed text, so the compressed bytes play no part in the identity.
    EXPECT_EQ(common::sha256_hex(text), sha);
    EXPECT_EQ(store.object_path(sha), path.string());
  }
  EXPECT_EQ(common::zlib_decompress(common::read_file(store.object_path(tree.sha()))),
            canonical_json(tree.to_dict()));
}

TEST(DravelStore, StoringAgainWritesNothing) {
  test_support::TempDir dir;
  Dravel store((dir / ".vexil").string());
  MemoryBlob blob{.content = "once", .created_at = "2026-01-01T00:00:00"};
  std::string sha = store.store_blob(blob);
  fs::path path = store.object_path(sha);
  auto written = fs::last_write_time(path);
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  EXPECT_EQ(store.store_blob(blob), sha);
  struct stat after;
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // Replacing the file by renaming a new one over it would change the inode, even where the clock
  // is too coarse for the write time to differ.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(fs::last_write_time(path), written);

  MemoryBlob later = blob;
  // The creation time is part of the hashed text, so one second's difference gives a second
  // object, although the content is the same.
  later.created_at = "2026-01-01T00:00:01";
  EXPECT_NE(store.store_blob(later), sha);
  EXPECT_EQ(object_files(store).size(), 2u);
}

TEST(DravelStore, AnEmptyObjectFileLeftByACrashIsWrittenAgain) {
  test_support::TempDir dir;
  Dravel store((dir / ".vexil").string());
  MemoryBlob blob{.content = "unsynced", .created_at = "2026-01-01T00:00:00"};
  std::string sha = store.store_blob(blob);
  // A file of zero bytes counts as not stored, so the next store call fills it. A damaged file
  // that is not empty is treated differently, as the test with the 10-byte file shows.
  put_file(store.object_path(sha), "");

  EXPECT_EQ(store.store_blob(blob), sha);
  ASSERT_TRUE(store.get_blob(sha).has_value());
  EXPECT_EQ(store.get_blob(sha)->content, "unsynced");
}

TEST(DravelStore, ReadsObjectFilesWrittenByAnotherProgram) {
  test_support::TempDir dir;
  Dravel store((dir / ".vexil").string());
  std::string sha = "58a092c4fd45c6152c68c4021d4493ce03f10dd200dc0c2c6d6dba7f2fe120f2";
  put_file(store.object_path(sha), test_support::read_fixture("dravel/commit_two_parents.zlib"));
  std::optional<MemoryCommit> commit = store.get_commit(sha);
  ASSERT_TRUE(commit);
  // Hashing the parsed commit again must give the name it was filed under, so parsing may not lose
  // or reformat anything that goes into the text.
  EXPECT_EQ(commit->sha(), sha);
  EXPECT_EQ(commit->stats, Json({{"added", 2}, {"total", 5}}));
  EXPECT_EQ(commit->parents.size(), 2u);
}

TEST(DravelStore, MalformedIdentitiesNameNoObject) {
  test_support::TempDir dir;
  Dravel store((dir / ".vexil").string());
  std::string real = store.store_blob(MemoryBlob{.content = "x"});
  std::string upper = real;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A valid identity is exactly 64 lowercase hex digits. The two entries with a slash are also 64
  // characters long (2 + 1 + 61 and 3 + 61), so a check of length alone would let them through
  // into a path.
  const std::string malformed[] = {"",
                                   "ab",
                                   real.substr(0, 63),
                                   real + "0",
                                   upper,
                                   real.substr(0, 2) + "/" + real.substr(3),
                                   "../" + real.substr(3),
                                   std::string(64, 'g')};
  for (const std::string& sha : malformed) {
    SCOPED_TRACE(sha);
    EXPECT_FALSE(store.read_object(sha).has_value());
    EXPECT_FALSE(store.object_exists(sha));
    EXPECT_FALSE(store.get_blob(sha).has_value());
    // Reads treat a malformed identity as absent, but a write must raise, because the caller would
    // otherwise believe the object was stored.
    EXPECT_THROW(store.write_object({{"type", "blob"}, {"content", "x"}}, sha), common::ValueError);
  }
  EXPECT_TRUE(store.object_exists(real));
}

TEST(DravelStore, TypedReadsGiveNothingForOtherKindsAndEmptyMaps) {
  test_support::TempDir dir;
  Dravel store((dir / ".vexil").string());
  std::string blob_sha = store.store_blob(MemoryBlob{.content = "x"});
  EXPECT_FALSE(store.get_tree(blob_sha));
  EXPECT_FALSE(store.get_commit(blob_sha));
  EXPECT_FALSE(store.get_blob(std::string(64, '0')));

  std::string empty = std::string(64, '1');
  // write_object files the map under the identity it is given, without comparing it to the hash,
  // which lets the test use made-up identities.
  store.write_object(Json::object(), empty);
  EXPECT_EQ(store.read_object(empty), Json::object());
  EXPECT_FALSE(store.get_blob(empty));

  std::string untyped = std::string(64, '2');
  store.write_object({{"content", "x"}}, untyped);
  EXPECT_FALSE(store.get_blob(untyped));

  std::string no_content = std::string(64, '3');
  store.write_object({{"type", "blob"}}, no_content);
  // Once the type matches, a missing field is an error and no longer reads as absent.
  EXPECT_THROW(store.get_blob(no_content), common::KeyError);
}

// A damaged object file raises and stays as it is; storing its record does not repair it.
TEST(DravelStore, DamagedObjectFilesRaiseAndAreNotRewritten) {
  test_support::TempDir dir;
  Dravel store((dir / ".vexil").string());
  MemoryCommit commit{
      .tree_sha = std::string(64, 'e'), .message = "m", .author = "a", .agent_id = "g"};
  std::string sha = store.store_commit(commit);
  std::string path = store.object_path(sha);
  // Ten bytes keep the zlib header but lose the end of the stream, so decompression fails.
  std::string truncated = common::read_file(path).substr(0, 10);
  common::write_file_atomic(path, truncated);

  EXPECT_THROW(store.get_commit(sha), common::ZlibError);
  // The store call still returns the identity, because a file that is not empty counts as stored
  // and its content is not checked.
  EXPECT_EQ(store.store_commit(commit), sha);
  EXPECT_EQ(common::read_file(path), truncated);

  // These texts compress correctly, so the failure comes after decompression: JsonError when the
  // text cannot be parsed, TypeError when it parses to something other than a map.
  struct Case {
    const char* what;
    std::string text;
    bool json_error;
  };
  const Case cases[] = {
      {"invalid UTF-8", "{\"type\": \"blob\", \"content\": \"\xff\"}", true},
      {"an encoded surrogate", "{\"content\": \"\xed\xa0\x80\"}", true},
      {"not JSON", "{\"type\": ", true},
      {"a JSON list", "[1, 2]", false},
  };
  char digit = '4';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The digit runs from '4' to '7', giving each case a valid identity and a file of its own.
    std::string bad = std::string(64, digit++);
    put_file(store.object_path(bad), common::zlib_compress(c.text));
    if (c.json_error) {
      EXPECT_THROW(store.read_object(bad), common::JsonError);
    } else {
      EXPECT_THROW(store.read_object(bad), common::TypeError);
    }
  }
}

TEST(DravelStore, FailedWriteLeavesNoPartialObjectOrTemporaryFile) {
  test_support::TempDir dir;
  Dravel store((dir / ".vexil").string());
  MemoryBlob blob{.content = "fails"};
  std::string sha = blob.sha();
  {
    // The fault fails writes to any path and ends with this block, so the store call further down
    // can succeed.
    common::WriteFault fault([](const fs::path&) { return true; });
    EXPECT_THROW(store.store_blob(blob), common::IoError);
  }
  EXPECT_FALSE(store.object_exists(sha));
  fs::path prefix_dir = fs::path(store.object_path(sha)).parent_path();
  // The prefix directory may or may not have been made before the failure. Both are accepted, as
  // long as nothing is left in it.
  if (fs::exists(prefix_dir)) {
    EXPECT_TRUE(entries_of(prefix_dir).empty());
  }

  EXPECT_EQ(store.store_blob(blob), sha);
  EXPECT_TRUE(store.get_blob(sha));
  EXPECT_EQ(entries_of(prefix_dir), std::vector<std::string>{sha.substr(2)});
}

TEST(DravelStore, RemovedDirectoriesAreRecreatedByTheNextStore) {
  test_support::TempDir dir;
  Dravel store((dir / ".vexil").string());
  MemoryBlob blob{.content = "x"};
  std::string sha = store.store_blob(blob);
  // The constructor made this directory, but a store call must not rely on it still being there.
  fs::remove_all(store.objects_path());
  EXPECT_FALSE(store.get_blob(sha));
  EXPECT_EQ(store.store_blob(blob), sha);
  EXPECT_TRUE(store.get_blob(sha));
}

}  // namespace
}  // namespace vexil
