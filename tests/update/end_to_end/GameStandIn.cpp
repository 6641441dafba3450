// Stands in for a running game client: a Windows process that waits until it is ended.
// The end-to-end tests copy it under the game executable's name. Given a path, it first creates
// that file: once the file exists, the process is in the system's process list.
#include <windows.h>

#include <fstream>

int main(int argc, char** argv)
{
    if (argc > 1)
        std::ofstream(argv[1]) << "running\n";
    Sleep(INFINITE);
    return 0;
}
