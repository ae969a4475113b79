// Lists every module of the protocol package "mcp", each subpackage before the modules
// inside it, and under each module every attribute whose name contains "Message"
// ("  Found <name> in <module>"), which shows where the package's message types live.
// A module that fails to load gets "  Error importing <module>: <error>" and the walk
// goes on. If "mcp" or "mcp.types" cannot be loaded, or the walk itself fails, the
// program ends with the error on standard error and exit code 1.
#include <iostream>
#include <string>

#include "platform/protocol.h"
#include "vexil/programs/program_support.h"

namespace {

void list_submodules(const platform::ProtocolCatalogue& catalogue, std::string_view package) {
  catalogue.walk_packages(package, [&](const std::string& module) {
    std::cout << module << "\n";
    try {
      for (const std::string& name : catalogue.attribute_names(module)) {
        if (name.find("Message") != std::string::npos) {
          std::cout << "  Found " << name << " in " << module << "\n";
        }
      }
    } catch (const std::exception& error) {
      std::cout << "  Error importing " << module << ": " << error.what() << "\n";
    }
  });
}

}  // namespace

int main() {
  try {
    const platform::ProtocolCatalogue catalogue = platform::ProtocolCatalogue::installed();
    catalogue.load("mcp");
    catalogue.load("mcp.types");
    list_submodules(catalogue, "mcp");
    std::cout.flush();
    return 0;
  } catch (const std::exception& error) {
    return program_support::report_failure("wimble", error);
  }
}
