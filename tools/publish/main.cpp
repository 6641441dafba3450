// zelto-publish: the operators' tool that makes keys, signs and publishes client releases and
// launcher builds in the layouts the launcher reads, issues launch tickets and checks a site.
#include "CommandLine.h"
#include "Commands.h"

#include <cstdio>
#include <exception>
#include <string_view>

namespace {

constexpr std::string_view overview = R"(usage: zelto-publish COMMAND [OPTIONS]

Publishes what the QOR Zelto launcher accepts, byte for byte.

commands:
  keygen    make an RSA-2048 key pair (private PEM, public PEM, 283-byte RSAPUBLICBLOB)
  release   sign and publish a client release (format 1 single files or format 2 bundles)
  launcher  sign and publish a launcher build (descriptor, signature, executable)
  ticket    write a signed 516-byte launch ticket
  verify    check a published release or launcher site against a public key
  diff      what a published release costs players to download, from another or from nothing

"zelto-publish COMMAND --help" describes a command. Exit status: 0 done, 1 refused or failed
(nothing is left half-published), 2 wrong command line.
)";

struct Command {
    std::string_view name;
    int (*run)(std::span<char* const>);
};

constexpr Command commands[] = {
    {"keygen", Zelto::Publish::runKeygen},
    {"release", Zelto::Publish::runRelease},
    {"launcher", Zelto::Publish::runLauncher},
    {"ticket", Zelto::Publish::runTicket},
    {"verify", Zelto::Publish::runVerify},
    {"diff", Zelto::Publish::runDiff},
};

} // namespace

int main(int argc, char** argv)
{
    const std::string_view name = argc > 1 ? argv[1] : "";
    if (name.empty() || name == "--help" || name == "-h" || name == "help") {
        std::fputs(overview.data(), name.empty() ? stderr : stdout);
        return name.empty() ? 2 : 0;
    }
    for (const Command& command : commands) {
        if (command.name != name)
            continue;
        try {
            return command.run(std::span<char* const>(argv + 2, static_cast<std::size_t>(argc - 2)));
        } catch (const Zelto::Publish::UsageError& error) {
            std::fprintf(stderr, "zelto-publish %s: %s (see zelto-publish %s --help)\n", argv[1], error.what(), argv[1]);
            return 2;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "zelto-publish %s: %s\n", argv[1], error.what());
            return 1;
        }
    }
    std::fprintf(stderr, "zelto-publish: unknown command '%s' (see zelto-publish --help)\n", argv[1]);
    return 2;
}
