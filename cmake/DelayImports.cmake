# System DLLs that are not KnownDLLs. The loader looks for such a DLL in the program's own
# folder first, and a launcher is often run from a downloads folder, so none of them may stand in
# the import table (scripts/check-pe.sh keeps it to KnownDLLs). Each is delay-imported instead:
# its functions are bound at their first call by the runtime's delay-load helper, whose hook
# (src/base/SystemLibraries.cpp) loads the DLL from System32 and nowhere else.
#
# A folder library that names one of these under SYSTEM links the delay-import library made
# here, zelto_delay_<name>, in place of MinGW's import library. Everything else under SYSTEM
# (kernel32, user32, gdi32, advapi32, shell32, shlwapi, ole32, ntdll) is a KnownDLL or, for
# ntdll, mapped into every process before its imports are resolved.
set(ZELTO_DELAY_IMPORTED_DLLS winhttp bcrypt gdiplus comctl32)

# A delay-import library for every function MinGW's import library lib<name>.a declares, made
# once at configure time (the import libraries belong to the toolchain and do not change).
function(zelto_add_delay_import name)
    execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=lib${name}.a
                    OUTPUT_VARIABLE import_library OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    if(NOT IS_ABSOLUTE "${import_library}")
        message(FATAL_ERROR "The toolchain has no import library lib${name}.a.")
    endif()
    execute_process(COMMAND "${CMAKE_NM}" -g --defined-only "${import_library}"
                    OUTPUT_VARIABLE symbols ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
    # x64 names a function's pointer __imp_Name; x86 __imp__Name@bytes (stdcall), whose
    # decoration --kill-at drops from the name looked up in the DLL.
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        set(pointer_prefix "__imp__")
        set(kill_at --kill-at)
    else()
        set(pointer_prefix "__imp_")
        set(kill_at)
    endif()
    string(REGEX MATCHALL "[^\n]* ${pointer_prefix}[^\n]*" lines "${symbols}")
    set(exports "")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE ".* ${pointer_prefix}" "" function "${line}")
        string(APPEND exports "    ${function}\n")
    endforeach()
    if(exports STREQUAL "")
        message(FATAL_ERROR "${import_library} declares no functions.")
    endif()

    set(folder "${CMAKE_BINARY_DIR}/delay-imports")
    file(MAKE_DIRECTORY "${folder}")
    file(WRITE "${folder}/${name}.def" "LIBRARY ${name}.dll\nEXPORTS\n${exports}")
    set(library "${folder}/lib${name}-delay.a")
    execute_process(COMMAND "${CMAKE_DLLTOOL}" --input-def "${folder}/${name}.def" --dllname ${name}.dll
                            --output-delaylib "${library}" ${kill_at}
                    COMMAND_ERROR_IS_FATAL ANY)
    add_library(zelto_delay_${name} STATIC IMPORTED GLOBAL)
    set_target_properties(zelto_delay_${name} PROPERTIES IMPORTED_LOCATION "${library}")
endfunction()

if(WIN32)
    foreach(name IN LISTS ZELTO_DELAY_IMPORTED_DLLS)
        zelto_add_delay_import(${name})
    endforeach()
endif()
