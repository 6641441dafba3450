#include "gamestart/AuthorizedLaunch.h"

#include "base/UserError.h"
#include "launch/AdmissionEndpoint.h"
#include "launch/LaunchEnvironment.h"
#include "manifest/Digest.h"
#include "base/TextEncoding.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace Zelto {

namespace fs = std::filesystem;

namespace {

bool ticketDigestMatchesHex(const LaunchTicket& ticket, std::size_t offset, const std::string& hex)
{
    Digest digest;
    std::ranges::copy(ticketDigest(ticket, offset), digest);
    return digestMatchesHex(digest, hex);
}

// Looks at all 32 bytes whatever the first difference.
bool sameDigest(std::span<const std::uint8_t, 32> a, const Digest& b)
{
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= std::uint8_t(a[i] ^ b[i]);
    return difference == 0;
}

bool moduleMatches(const fs::path& folder, const wchar_t* name, std::span<const std::uint8_t, 32> expected)
{
    Digest actual;
    return hashFileRaw(folder / name, actual) && sameDigest(expected, actual);
}

void requireTicketMatchesVerifiedRelease(const LaunchTicket& ticket, const Progress& snapshot)
{
    // Both comparisons run, so the time taken does not tell which one failed.
    const bool releaseMatches = ticketDigestMatchesHex(ticket, TicketLayout::releaseDigest, snapshot.manifestDigest);
    const bool executableMatches =
        ticketDigestMatchesHex(ticket, TicketLayout::executableDigest, snapshot.gameExecutableDigest);
    if (!releaseMatches || !executableMatches)
        fail("The server release changed. Verify the client again before starting.");
}

void requireLoaderModulesMatch(const LaunchTicket& ticket, const fs::path& folder)
{
    const bool d3d9Matches = moduleMatches(folder, L"d3d9.dll", ticketDigest(ticket, TicketLayout::d3d9Digest));
    const bool modulesMatch =
        d3d9Matches && moduleMatches(folder, L"QorModules.dll", ticketDigest(ticket, TicketLayout::modulesDigest));
    if (!modulesMatch)
        fail("A required game module changed. Repair the client before starting.");
}

// An unnamed page-file section holding a copy of the ticket, with an inheritable handle.
UniqueHandle createLaunchContext(const LaunchTicket& ticket)
{
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    UniqueHandle section(CreateFileMappingW(INVALID_HANDLE_VALUE, &inheritable, PAGE_READWRITE, 0,
                                            DWORD(ticket.size()), nullptr));
    if (!section)
        failWithLastError("Cannot create the private launch context.");
    const UniqueMapView view(MapViewOfFile(section.get(), FILE_MAP_WRITE, 0, 0, ticket.size()));
    if (!view)
        failWithLastError("Cannot initialize the private launch context.");
    std::memcpy(view.get(), ticket.data(), ticket.size());
    return section;
}

// A process-thread attribute list that lets exactly one handle be inherited. The list keeps a
// pointer to the handle, so the handle lives in this object too.
class SingleHandleInheritance {
public:
    explicit SingleHandleInheritance(HANDLE handle) : handle_(handle)
    {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        if (size == 0)
            fail("Cannot restrict launch handle inheritance.");
        storage_ = std::make_unique<std::byte[]>(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
            failWithLastError("Cannot restrict launch handle inheritance.");
        list_ = list;
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &handle_, sizeof handle_,
                                       nullptr, nullptr))
            failWithLastError("Cannot configure the private launch handle.");
    }
    ~SingleHandleInheritance()
    {
        if (list_)
            DeleteProcThreadAttributeList(list_);
    }
    SingleHandleInheritance(const SingleHandleInheritance&) = delete;
    SingleHandleInheritance& operator=(const SingleHandleInheritance&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    HANDLE handle_;
    std::unique_ptr<std::byte[]> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

struct EnvironmentStringsDeleter {
    void operator()(wchar_t* block) const { FreeEnvironmentStringsW(block); }
};

std::wstring gameEnvironment(HANDLE section)
{
    const std::unique_ptr<wchar_t, EnvironmentStringsDeleter> inherited(GetEnvironmentStringsW());
    if (!inherited)
        failWithLastError("Cannot prepare the game environment.");
    return buildLaunchEnvironment(environmentEntries(inherited.get()), reinterpret_cast<std::uintptr_t>(section));
}

} // namespace

fs::path gameExecutablePath(const UpdateSettings& settings)
{
    return fs::path(settings.installationFolder) / toWide(settings.gameExecutable());
}

void launchAuthorizedClient(const UpdateSettings& settings, const Progress& snapshot, const CallWaiting& waiting,
                            StartedProcess& started)
{
    LaunchTicket ticket{};
    requireLaunchTicket(ticket, waiting);
    requireTicketMatchesVerifiedRelease(ticket, snapshot);
    const fs::path folder = settings.installationFolder;
    requireLoaderModulesMatch(ticket, folder);

    const UniqueHandle section = createLaunchContext(ticket);
    const SingleHandleInheritance inheritance(section.get());
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = inheritance.get();
    std::wstring environment = gameEnvironment(section.get());

    const fs::path executable = gameExecutablePath(settings);
    std::wstring commandLine = L"\"" + executable.native() + L"\"";
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                        folder.c_str(), &startup.StartupInfo, &process))
        failWithLastError("Cannot start the authorized game client.", executable);
    started.process.reset(process.hProcess);
    started.thread.reset(process.hThread);
}

} // namespace Zelto
