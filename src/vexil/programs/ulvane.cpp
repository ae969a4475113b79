// Checks that the protocol package offers what a protocol server needs: FastMCP and
// Context from "mcp.server.fastmcp", then UserMessage and SystemMessage from
// "mcp.types". Prints "Imports successful", or "Import failed: <error>" for the first
// name that cannot be loaded (the later ones are not tried); either way it ends with
// exit code 0. Any other error ends it with the error on standard error and exit
// code 1.
#include <iostream>

#include "platform/protocol.h"
#include "vexil/programs/program_support.h"

int main() {
  try {
    try {
      const platform::ProtocolCatalogue catalogue = platform::ProtocolCatalogue::installed();
      catalogue.load_name("mcp.server.fastmcp", "FastMCP");
      catalogue.load_name("mcp.server.fastmcp", "Context");
      catalogue.load_name("mcp.types", "UserMessage");
      catalogue.load_name("mcp.types", "SystemMessage");
      std::cout << "Imports successful\n";
    } catch (const platform::ModuleLoadError& error) {
      std::cout << "Import failed: " << error.what() << "\n";
    }
    std::cout.flush();
    return 0;
  } catch (const std::exception& error) {
    return program_support::report_failure("ulvane", error);
  }
}
