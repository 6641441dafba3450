#include "update/UpdateWorkflow.h"

#include <stdexcept>

namespace Zelto {

// The engine is not part of this build yet: refuse honestly rather than report a verified client.
void runClientUpdate(const UpdateSettings&, const CancellationFlag&, const ProgressCallback&)
{
    throw std::runtime_error("The client update engine is not available in this build.");
}

} // namespace Zelto
