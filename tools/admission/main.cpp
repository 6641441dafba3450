// zelto-admission-signer: the long-running FastCGI responder behind the admission endpoint. It
// loads the admission key once and signs a fresh launch ticket per request for the release the
// client site currently publishes (see DESIGN.md beside this file).
#include "CommandLine.h"
#include "CurrentRelease.h"
#include "Log.h"
#include "Sha256.h"
#include "TicketResponder.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <fcgiapp.h>
#include <sched.h>
#include <thread>
#include <vector>

namespace {

using namespace Zelto;

constexpr std::string_view help = R"(usage: zelto-admission-signer --key PEM --identity HEX --site DIR
                              [--exe-name NAME] [--closed FILE] [--threads N]

Answers the admission endpoint's FastCGI requests (GET /zelto-admission/ticket.php, passed by
nginx) on the listening socket it gets as standard input from a systemd socket unit or
spawn-fcgi: 200 with a fresh 516-byte launch ticket and Cache-Control: no-store, or 503 with
an empty body and the reason on standard error. A release published into the site is signed
for from the next request on, without a restart.

  --key PEM        the admission private key, read once at start
  --identity HEX   the deployment identity, 64 hex digits
  --site DIR       the client site that "zelto-publish release" writes; only its current
                   manifest is read, whenever it changes
  --exe-name NAME  the game executable's name in the release (default QORH.exe)
  --closed FILE    the maintenance switch: while FILE exists, every request gets 503
  --threads N      connections served at once (default: four per processor); each of nginx's
                   kept connections holds one while idle, so keep nginx's worker_processes
                   times its upstream keepalive below N by at least the processors
)";

constexpr Publish::OptionSpec options[] = {{"key", true},      {"identity", true}, {"site", true},
                                           {"exe-name", true}, {"closed", true},   {"threads", true}};

// nginx keeps up to two idle connections to the signer per worker (one worker per processor, as
// shipped) and libfcgi holds a thread on each: four per processor leave two per processor to sign.
constexpr unsigned threadsPerProcessor = 4;

unsigned processors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return 1;
}

void answerUntilTheSocketFails(Admission::TicketResponder& responder)
{
    FCGX_Request request;
    FCGX_InitRequest(&request, 0, 0);
    while (FCGX_Accept_r(&request) >= 0) {
        responder.answer(request);
        FCGX_Finish_r(&request);
    }
}

int serve(std::span<char* const> arguments)
{
    const Publish::CommandLine line(arguments, options);
    if (line.helpRequested())
        return Publish::printHelp(help);
    Publish::TicketFields fixed;
    if (!Publish::fromHex(line.required("identity"), fixed.deploymentIdentity))
        throw Publish::UsageError("--identity must be exactly 64 hex digits");
    const auto threads = static_cast<unsigned>(line.number("threads", 1, 256, threadsPerProcessor * processors()));
    const Publish::RsaKey key = Publish::RsaKey::loadPrivate(line.required("key"));
    Admission::CurrentRelease release(line.required("site"), line.optional("exe-name").value_or("QORH.exe"), fixed);
    Admission::TicketResponder responder(key, release, line.optional("closed").value_or(""));

    // A client gone before its answer is written must end that request, not the signer.
    std::signal(SIGPIPE, SIG_IGN);
    if (FCGX_Init() != 0 || FCGX_IsCGI())
        throw std::runtime_error("standard input is not a listening socket: start the signer from a systemd "
                                 "socket unit or with spawn-fcgi");
    // The library's own handler only notes a stop for a loop that never looks: stop at once. The
    // listening socket outlives the process under systemd, so requests wait for the next one.
    std::signal(SIGTERM, SIG_DFL);
    Admission::logLine("serving " + std::to_string(threads) + " connections at once");
    std::vector<std::jthread> workers;
    for (unsigned i = 0; i < threads; ++i)
        workers.emplace_back([&responder] { answerUntilTheSocketFails(responder); });
    workers.clear();
    Admission::logLine("the listening socket failed; stopping");
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return serve(std::span<char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
    } catch (const Publish::UsageError& error) {
        std::fprintf(stderr, "zelto-admission-signer: %s (see zelto-admission-signer --help)\n", error.what());
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zelto-admission-signer: %s\n", error.what());
        return 1;
    }
}
