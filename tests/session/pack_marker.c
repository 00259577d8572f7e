/* A library that leaves a marker file when it is loaded: its constructor
   runs at load time, so the file shows whether anything opened it. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void leave_marker(void) {
    const char* path = getenv("ZOLVAK_TEST_MARKER");
    if (path == NULL) return;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
}
