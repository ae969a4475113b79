// Cache reports, summaries, directory listing and snapshot operations of the coding API.
#include "vexil_coding/orlint_internal.h"

namespace vexil_coding::orlint_internal {

void add_views_operations(OperationTable& /*table*/) {}

}  // namespace vexil_coding::orlint_internal
