/*
 * Throws failures as a UserError that carries its cause, and later unfolds that cause into text
 * for developers. The two meet only in the exception, which describeError recognises by its
 * dynamic type.
 */
#include "base/UserError.h"

#include "base/TextEncoding.h"

#include <cstdio>

namespace Zelto {

void fail(std::string_view sentence, ErrorCause cause)
{
    throw UserError(sentence, std::move(cause));
}

std::string describeError(const std::exception& error)
{
    std::string text = error.what();
    const auto* userError = dynamic_cast<const UserError*>(&error);
    if (userError == nullptr)
        return text;
    const ErrorCause& cause = userError->cause();
    std::string detail;
    // With no source the code means nothing and is left out, though a path can still be shown.
    if (cause.source != ErrorCause::Source::None) {
        char code[40];
        if (cause.source == ErrorCause::Source::LastError)
            std::snprintf(code, sizeof code, "last error %lu", static_cast<unsigned long>(cause.code));
        else
            std::snprintf(code, sizeof code, "NTSTATUS 0x%08lX", static_cast<unsigned long>(cause.code));
        detail = code;
    }
    // The separator is needed only when a code came first.
    if (!cause.path.empty())
        detail += (detail.empty() ? "" : "; ") + toUtf8(cause.path.wstring());
    return detail.empty() ? text : text + " (" + detail + ")";
}

} // namespace Zelto
