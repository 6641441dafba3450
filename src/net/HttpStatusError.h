#pragma once

#include "base/UserError.h"

#include <cstdint>

namespace Zelto {

// The update server answered with a status other than 200. Callers that give a status a
// meaning of its own (a missing launcher build answers 404) catch this and read the code.
class HttpStatusError : public UserError {
public:
    explicit HttpStatusError(std::uint32_t status);

    std::uint32_t status() const noexcept { return status_; }

private:
    std::uint32_t status_;
};

} // namespace Zelto
