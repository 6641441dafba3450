#pragma once

// Test builds only. Windows refuses paths of 260 characters or more unless they come in
// extended-length form (fileSystemPath); Wine does not, so without help a test never notices a
// long path that bypassed the form. Once started, every such path that this executable hands to a
// file function of the system or of the C runtime is appended, with the function's name, as a
// UTF-8 line to the file named by the environment variable ZELTO_TEST_LONG_PATH_RECORD. Without
// that variable nothing is recorded.
namespace Zelto {

// Call first thing in the process, before any thread starts; later calls do nothing.
void startRecordingLongPathsWithoutExtendedForm() noexcept;

} // namespace Zelto
