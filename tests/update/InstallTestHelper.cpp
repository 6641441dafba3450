// A small companion program for the install and process tests:
//   hold PATH EVENT        opens PATH without write or delete sharing, signals EVENT, waits
//   wait EVENT             signals EVENT and waits (a stand-in for a running game client)
//   install CLIENT PATH... installs the files staged for CLIENT's updater cache; with the kill
//                          switch armed it dies part-way, as a crashed launcher would
#include "base/TextEncoding.h"
#include "base/UniqueHandle.h"
#include "manifest/ReleaseManifest.h"
#include "update/InstallTransaction.h"
#include "update/UpdaterCache.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {

using namespace Zelto;

int signalAndWait(const wchar_t* eventName)
{
    const UniqueHandle ready(OpenEventW(EVENT_MODIFY_STATE, FALSE, eventName));
    if (!ready || !SetEvent(ready.get()))
        return 3;
    Sleep(INFINITE);
    return 0;
}

int hold(const wchar_t* path, const wchar_t* eventName)
{
    const UniqueFile file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return 4;
    return signalAndWait(eventName);
}

int install(int count, wchar_t** arguments)
{
    const std::filesystem::path client = arguments[0];
    ReleaseManifest release;
    for (int i = 1; i < count; ++i) {
        ManifestEntry entry;
        entry.path = toUtf8(arguments[i]);
        release.files.push_back(entry);
    }
    CancellationFlag cancel{false};
    Progress progress;
    installStagedFiles(client, updaterCacheFor(client), release, release.files, cancel, progress,
                       [](const Progress&) {});
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    try {
        const std::wstring mode = argc > 1 ? argv[1] : L"";
        if (mode == L"hold" && argc == 4)
            return hold(argv[2], argv[3]);
        if (mode == L"wait" && argc == 3)
            return signalAndWait(argv[2]);
        if (mode == L"install" && argc >= 3)
            return install(argc - 2, argv + 2);
        std::fputs("usage: install_test_helper hold PATH EVENT | wait EVENT | install CLIENT PATH...\n",
                   stderr);
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
