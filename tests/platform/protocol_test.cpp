// The protocol package catalogue: enumeration order, loading, injected failures and
// the file form.
#include "platform/protocol.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/files.h"
#include "common/json.h"
#include "support/test_support.h"

namespace platform {
namespace {

using common::Json;

// Collects the names in the order walk_packages reports them. If the walk throws, the names
// gathered so far are lost with the local vector, so a test that needs them calls walk_packages
// itself.
std::vector<std::string> walk(const ProtocolCatalogue& catalogue, std::string_view package) {
  std::vector<std::string> names;
  catalogue.walk_packages(package, [&](const std::string& name) { names.push_back(name); });
  return names;
}

// A package "p" with a subpackage "p.sub" (holding "p.sub.leaf") between two modules.
ProtocolCatalogue small_catalogue(const Json& sub_entry = {{"package", true}}) {
  // The entries are out of order on purpose: "p.sub.leaf" stands before both of its parents and
  // "p.z" before "p.a". from_json must therefore accept a child ahead of its package, and a sorted
  // walk can't come from the order of the description.
  return ProtocolCatalogue::from_json({{"p.z", Json::object()},
                                       {"p.sub.leaf", {{"attributes", {"Leaf"}}}},
                                       {"p", {{"package", true}}},
                                       {"p.sub", sub_entry},
                                       {"p.a", {{"attributes", {"b", "A", "_c"}}}}});
}

TEST(ProtocolCatalogueTest, StandardPackageOffersWhatAServerNeeds) {
  const ProtocolCatalogue catalogue = ProtocolCatalogue::standard();
  // The walk does not report the starting package: "mcp" itself is missing from the list.
  EXPECT_EQ(walk(catalogue, "mcp"),
            (std::vector<std::string>{
                "mcp.server", "mcp.server.fastmcp", "mcp.server.fastmcp.prompts",
                "mcp.server.fastmcp.prompts.base", "mcp.server.fastmcp.server", "mcp.types"}));
  for (const char* name : {"FastMCP", "Context"}) {
    EXPECT_NO_THROW(catalogue.load_name("mcp.server.fastmcp", name)) << name;
  }
  for (const char* name : {"UserMessage", "SystemMessage"}) {
    EXPECT_NO_THROW(catalogue.load_name("mcp.types", name)) << name;
  }
  std::vector<std::string> names = catalogue.attribute_names("mcp.types");
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_NE(std::find(names.begin(), names.end(), "__name__"), names.end());
}

// "p.sub.leaf" comes directly after "p.sub" and before "p.z", so a package's modules are listed
// before its next sibling. Attributes sort by byte value, which puts "A" (0x41) before "_c" (0x5F)
// and "b" (0x62).
TEST(ProtocolCatalogueTest, WalksDepthFirstInNameOrderAndSortsAttributes) {
  const ProtocolCatalogue catalogue = small_catalogue();
  EXPECT_EQ(walk(catalogue, "p"), (std::vector<std::string>{"p.a", "p.sub", "p.sub.leaf", "p.z"}));
  EXPECT_EQ(walk(catalogue, "p.sub"), std::vector<std::string>{"p.sub.leaf"});
  EXPECT_EQ(catalogue.attribute_names("p.a"), (std::vector<std::string>{"A", "_c", "b"}));
  EXPECT_THROW(walk(catalogue, "p.a"), ModuleLoadError);  // not a package
}

TEST(ProtocolCatalogueTest, LoadErrorsNameWhatIsMissing) {
  const ProtocolCatalogue catalogue = small_catalogue();
  struct Case {
    std::string module;
    std::string attribute;
    std::string message;
  };
  // An empty attribute selects load(), any other load_name(). For "q.sub" the message names "q",
  // since the outermost missing package is what fails first. "p.a" offers "A" but not "a", so the
  // last case fails on case alone.
  for (const Case& c : std::vector<Case>{
           {"p.nope", "", "No module named 'p.nope'"},
           {"q.sub", "", "No module named 'q'"},
           {"p.a", "Missing", "cannot import name 'Missing' from 'p.a'"},
           {"p.a", "a", "cannot import name 'a' from 'p.a'"},  // names keep their case
       }) {
    try {
      if (c.attribute.empty()) {
        catalogue.load(c.module);
      } else {
        catalogue.load_name(c.module, c.attribute);
      }
      ADD_FAILURE() << c.module << " loaded";
    } catch (const ModuleLoadError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

TEST(ProtocolCatalogueTest, InjectedFailuresKeepTheirKind) {
  // The "fails" value picks the kind of error: "load" gives a ModuleLoadError, which a walk
  // tolerates, and "error" gives another common::Error carrying the message, which a walk passes
  // on.
  const ProtocolCatalogue load_failure =
      small_catalogue({{"package", true}, {"fails", "load"}, {"message", "sub is broken"}});
  EXPECT_THROW(load_failure.load("p.sub"), ModuleLoadError);
  EXPECT_THROW(load_failure.load("p.sub.leaf"), ModuleLoadError);  // its package first
  // A package that cannot be loaded is listed, but its modules are not.
  EXPECT_EQ(walk(load_failure, "p"), (std::vector<std::string>{"p.a", "p.sub", "p.z"}));

  const ProtocolCatalogue other_failure =
      small_catalogue({{"package", true}, {"fails", "error"}, {"message", "boom"}});
  // Handlers are tried in order, so the one for ModuleLoadError stands first; behind the
  // common::Error handler it would be skipped for any type derived from that class.
  try {
    other_failure.load("p.sub");
    ADD_FAILURE() << "p.sub loaded";
  } catch (const ModuleLoadError&) {
    ADD_FAILURE() << "a load error";
  } catch (const common::Error& error) {
    EXPECT_STREQ(error.what(), "boom");
  }
  // Any other error of the walk's own loading ends it, after the package's visit.
  std::vector<std::string> visited;
  // The callback sees "p.sub" before the walk loads it to list its modules. That load throws, so
  // "p.sub.leaf" and "p.z" are never reached and just two names are recorded.
  EXPECT_THROW(
      other_failure.walk_packages("p", [&](const std::string& name) { visited.push_back(name); }),
      common::Error);
  EXPECT_EQ(visited, (std::vector<std::string>{"p.a", "p.sub"}));
}

TEST(ProtocolCatalogueTest, RefusesMalformedDescriptions) {
  // The cases go from the outside in: the root's type, an entry's type, the type of each field, a
  // "fails" value outside the known ones, and last the link between a module and its parent.
  for (const Json& description : {
           Json::array(), Json{{"p", 1}}, Json{{"p", {{"package", "yes"}}}},
           Json{{"p", {{"attributes", "A"}}}}, Json{{"p", {{"attributes", {1}}}}},
           Json{{"p", {{"fails", "sometimes"}}}}, Json{{"p.a", Json::object()}},  // no parent
           Json{{"p", Json::object()}, {"p.a", Json::object()}},  // parent not a package
       }) {
    EXPECT_THROW(ProtocolCatalogue::from_json(description), common::Error) << description;
  }
}

// The variable changes between calls and each result must follow it, so installed() can't keep the
// catalogue from an earlier call. A named file replaces the standard catalogue instead of adding
// to it, and a missing file is an error, not a reason to fall back.
TEST(ProtocolCatalogueTest, InstalledPackageComesFromTheNamedFile) {
  test_support::TempDir dir;
  const std::string path = (dir / "catalogue.json").string();
  common::write_file_atomic(path, R"({"mcp": {"package": true}, "mcp.only": {}})");
  ASSERT_EQ(setenv("VEXIL_PROTOCOL_CATALOGUE", path.c_str(), 1), 0);
  EXPECT_EQ(walk(ProtocolCatalogue::installed(), "mcp"), std::vector<std::string>{"mcp.only"});
  ASSERT_EQ(setenv("VEXIL_PROTOCOL_CATALOGUE", (dir / "missing.json").c_str(), 1), 0);
  EXPECT_THROW(ProtocolCatalogue::installed(), common::IoError);
  // The environment belongs to the whole process, so the variable is removed before other tests
  // run. Without it, installed() gives the standard catalogue.
  ASSERT_EQ(unsetenv("VEXIL_PROTOCOL_CATALOGUE"), 0);
  EXPECT_EQ(walk(ProtocolCatalogue::installed(), "mcp"),
            walk(ProtocolCatalogue::standard(), "mcp"));
}

}  // namespace
}  // namespace platform
