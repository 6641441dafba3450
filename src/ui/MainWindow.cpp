#include "ui/MainWindow.h"

#include <stdexcept>

namespace Zelto {

// The window is not part of this build yet: say so through the normal start-up failure path
// rather than exit as if the player had closed it.
int runLauncherWindow(HINSTANCE, const std::filesystem::path&, const std::filesystem::path&)
{
    throw std::runtime_error("The launcher window is not available in this build.");
}

} // namespace Zelto
