/* A program outside the project that links the installed library. */
#include <stdio.h>
#include <zelk_ac.h>

int main(void) {
    uint32_t major = 9, minor = 9, patch = 9;
    ZelkAcGetLibVersion(&major, &minor, &patch);
    printf("%u.%u.%u\n", major, minor, patch);
    return (major == 0 && minor == 1 && patch == 0) ? 0 : 1;
}
