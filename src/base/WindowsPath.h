#pragma once

#include <string>
#include <string_view>

// Lexical rules for Windows paths, written out because the standard library of this toolchain
// does not know UNC paths (it would join C:\cfg and \\server\share into C:\\server\share and
// normalise \\server\share into \server\share). Pure text; builds and behaves the same on
// every platform. Both "\" and "/" count as separators.
namespace Zelto {

// "C:" for a drive, "\\server" (or "\\?" and "\\." for device paths) for a UNC path, else empty.
std::wstring_view windowsRootName(std::wstring_view path);

// A drive letter, a colon and a separator, or a root name other than a drive. D:Games (drive
// relative) and \Games (root relative) are not absolute.
bool isAbsoluteWindowsPath(std::wstring_view path);

// base joined with value by the standard rules: an absolute value, or one on another drive,
// replaces base; a root-relative value keeps only base's root name; anything else is appended
// with one separator.
std::wstring joinWindowsPath(std::wstring_view base, std::wstring_view value);

// Backslashes only, no "." elements, no "name\.." pairs, no doubled separators; ".." above the
// root directory is dropped; a trailing separator stays.
std::wstring lexicallyNormalWindowsPath(std::wstring_view path);

// Trailing separators removed while the path is longer than its root (C:\Games\ becomes
// C:\Games, while C:\ keeps its backslash).
std::wstring withoutTrailingSeparators(std::wstring_view path);

// The extended-length form of an absolute path already in lexically normal form, which the file
// functions take at any length up to 32,767 characters: C:\Games becomes \\?\C:\Games and
// \\server\share\Games becomes \\?\UNC\server\share\Games. The form turns off the platform's
// own processing of "." and ".." and of "/", hence the normal form first. Relative paths and
// paths already in a device form (\\?\, \\.\) come back unchanged.
std::wstring extendedLengthPath(std::wstring_view normalPath);

// True for \\?\ paths, the form extendedLengthPath gives.
bool isExtendedLengthPath(std::wstring_view path);

} // namespace Zelto
