// SPDX-License-Identifier: LGPL-2.1-or-later
#include "support/process_memory.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zelk::bench {

// Each line of /proc/self/status is matched by prefix against the four field names; strtol skips
// the blanks after the colon and reads the figure in kB, and any field not found stays 0.
ProcessMemory ReadProcessMemory() {
    ProcessMemory memory;
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) std::abort();
    struct Field {
        const char* name;
        long* value;
    };
    const Field fields[] = {{"VmRSS:", &memory.rss_kib},
                            {"VmHWM:", &memory.peak_kib},
                            {"RssAnon:", &memory.anon_kib},
                            {"RssFile:", &memory.file_kib}};
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        for (const Field& field : fields) {
            const size_t length = std::strlen(field.name);
            if (std::strncmp(line, field.name, length) == 0) {
                *field.value = std::strtol(line + length, nullptr, 10);
            }
        }
    }
    std::fclose(status);
    const struct mallinfo2 heap = mallinfo2();
    // Bytes handed out from the arenas (uordblks) plus those in blocks mapped separately (hblkhd).
    memory.heap_bytes = heap.uordblks + heap.hblkhd;
    return memory;
}

void ResetPeakResident() {
    FILE* refs = std::fopen("/proc/self/clear_refs", "w");
    // Writing "5" to clear_refs resets the peak resident figure; a failure to open, write or close
    // aborts.
    if (refs == nullptr || std::fputs("5", refs) < 0 || std::fclose(refs) != 0) std::abort();
}

}  // namespace zelk::bench
