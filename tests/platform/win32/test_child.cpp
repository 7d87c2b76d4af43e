// A program for the Windows process tests: it waits, so that a test can find
// it in the process table and end it. It ends by itself after a minute at
// the latest, so a failed test leaves nothing behind for long.
#include <windows.h>

int main() {
    ::Sleep(60000);
    return 0;
}
