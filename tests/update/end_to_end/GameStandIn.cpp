// Stands in for a running game client: a Windows process that waits until it is ended.
// The end-to-end tests copy it under the game executable's name.
#include <windows.h>

int main()
{
    Sleep(INFINITE);
    return 0;
}
