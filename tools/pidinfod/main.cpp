// SPDX-License-Identifier: LGPL-2.1-or-later
// zelk-pidinfod: answers the access-control library's questions about which
// program a process runs (common/identity_protocol.h): for a process id, or
// for a process that must hold a connection's socket, the executable path
// and the application id. Must run as root: the library believes no one
// else.
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "broker_users.h"
#include "identity_reply.h"
#include "listener.h"
#include "log_limit.h"
#include "server.h"
#include "zelk_ac_version.h"
#include "zelk_ac_constants.h"

namespace {

// Used as the syslog identity and as the prefix of every error and usage line.
constexpr char kProgram[] = "zelk-pidinfod";

void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: %s [--socket PATH] [--broker-user NAME]... [--log-stderr] [--version]\n"
                 "Answers process-identity queries of the zelk-ac library.\n"
                 "  --socket PATH       listen at PATH instead of %s\n"
                 "  --broker-user NAME  serve user NAME's bus broker: it may ask about any\n"
                 "                      process and is answered first (repeatable; default:\n"
                 "                      %s, if it exists)\n"
                 "  --log-stderr        log to standard error instead of the system log\n"
                 "  --version           print the version and exit\n"
                 "Started by systemd with socket activation, it serves the passed socket.\n",
                 kProgram, kPidInfoSocketPath, zelk::pidinfod::kDefaultBrokerUser);
}

// Prints the message to standard error and yields exit status 1, which main returns directly.
int Fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string socket_path = kPidInfoSocketPath;
    std::vector<std::string> broker_users;
    bool log_to_stderr = false;
    // Options are taken in order; --socket or --broker-user given last, without its value, falls
    // to the usage branch and exit status 2. --version and --help exit at once, before the root
    // check.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--socket") == 0 && i + 1 < argc) {
            socket_path = argv[++i];
        } else if (std::strcmp(argv[i], "--broker-user") == 0 && i + 1 < argc) {
            broker_users.push_back(argv[++i]);
        } else if (std::strcmp(argv[i], "--log-stderr") == 0) {
            log_to_stderr = true;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %d.%d.%d\n", kProgram, ZELK_AC_VERSION_MAJOR, ZELK_AC_VERSION_MINOR,
                        ZELK_AC_VERSION_PATCH);
            return 0;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            Usage(stdout);
            return 0;
        } else {
            Usage(stderr);
            return 2;
        }
    }
    if (geteuid() != 0) {
        return Fail(
            "must run as root: the zelk-ac library accepts answers only from a daemon "
            "running as uid 0");
    }

    // Opened before the library's messages are routed through the limit, so they carry the program
    // name and pid; with --log-stderr syslog is never opened.
    if (!log_to_stderr) openlog(kProgram, LOG_PID, LOG_DAEMON);
    zelk::pidinfod::LimitLibraryLog(log_to_stderr);

    std::string error;
    // Blocked before any socket exists, so a SIGTERM during setup stays pending and is later read
    // from the server's signalfd instead of ending the process with a created socket file left at
    // its path.
    if (!zelk::pidinfod::BlockStopSignals(error)) return Fail(error);
    zelk::pidinfod::Listener listener;
    // A socket passed by systemd wins: socket_path, default or from --socket, is then not used.
    int activated = zelk::pidinfod::TakeActivatedListener(listener, error);
    if (activated < 0) return Fail(error);
    if (activated == 0 && !zelk::pidinfod::BindListener(socket_path, listener, error)) {
        return Fail(error);
    }

    // The server keeps a reference to listener and may replace it when the path is lost, so the
    // removal below acts on the socket that is current at exit.
    zelk::pidinfod::Server server(listener, zelk::pidinfod::IdentityReply,
                                  zelk::pidinfod::ResolveBrokerUsers(broker_users));
    bool served = server.Init(error) && server.Run(error);
    // Reached whether setup or serving failed or a stop signal ended Run, so a socket file this
    // daemon created does not outlive it.
    zelk::pidinfod::RemoveListenerPath(listener);
    if (!served) return Fail(error);
    return 0;
}
