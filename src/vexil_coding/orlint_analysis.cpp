// Search and code analysis operations of the coding API.
#include "vexil_coding/orlint_internal.h"

namespace vexil_coding::orlint_internal {

void add_analysis_operations(OperationTable& /*table*/) {}

}  // namespace vexil_coding::orlint_internal
