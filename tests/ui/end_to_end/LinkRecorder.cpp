// Registered in a test prefix as the program that opens https addresses: writes the address it
// was given, as UTF-8, to the file named by ZELTO_LINK_RECORD, so a test sees exactly what the
// shell was asked to open.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

int wmain(int argc, wchar_t** argv)
{
    const wchar_t* record = _wgetenv(L"ZELTO_LINK_RECORD");
    if (!record || argc < 2)
        return 1;
    const std::wstring address = argv[1];
    std::string utf8(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, address.c_str(), -1, nullptr, 0, nullptr, nullptr)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, address.c_str(), -1, utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr);
    utf8.pop_back();
    std::ofstream(std::filesystem::path(record), std::ios::binary) << utf8;
    return 0;
}
