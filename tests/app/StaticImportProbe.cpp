// A program that imports WINHTTP.dll the ordinary way, as the launcher once did: the import
// table rule of scripts/check-pe.sh must refuse it.
#include <windows.h>
#include <winhttp.h>

int main()
{
    return WinHttpCheckPlatform() ? 0 : 1;
}
