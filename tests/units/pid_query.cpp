// SPDX-License-Identifier: LGPL-2.1-or-later
// Asks the process-information daemon about each process id given, through
// the library's own client, and prints per id the executable path and the
// application id, each on a line. Exit status 1 when a query could not be
// sent (no daemon, or one the library does not believe).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ac/pid_info_client.h"

int main(int argc, char** argv) {
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::string exe, app_id;
        if (get_pid_info(std::atoi(argv[i]), exe, app_id) != 0) status = 1;
        std::printf("%s\n%s\n", exe.c_str(), app_id.c_str());
    }
    return status;
}
