/*
 * Builds the user-facing sentence from the status and keeps the number itself.
 */
#include "net/HttpStatusError.h"

#include <string>

namespace Zelto {

HttpStatusError::HttpStatusError(std::uint32_t status)
    : UserError("Update server returned HTTP " + std::to_string(status) + "."), status_(status)
{
}

} // namespace Zelto
