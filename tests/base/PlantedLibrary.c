/* A DLL that tests plant beside a program, which must never load it from there, or install in
   System32, from where it must load. */
__declspec(dllexport) int plantedLibraryAnswer(void)
{
    return 42;
}
