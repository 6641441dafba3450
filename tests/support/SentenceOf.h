#pragma once

#include <exception>
#include <functional>
#include <string>

namespace Zelto::TestSupport {

// The sentence action failed with, or "" when it returned.
inline std::string sentenceOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

} // namespace Zelto::TestSupport
