// The start-up baseline: reads standard input to its end and writes an answer of the usual length.
#include <unistd.h>

int main() {
    char buf[4096];
    while (read(0, buf, sizeof buf) > 0) {
    }
    static const char answer[] =
        "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/json\r\n\r\n"
        "[{\"path\":\"/etc/hostname\",\"exists\":true,\"platform\":\"linux\",\"attributes\":{\"sizeInBytes\":12,"
        "\"lastModified\":\"2026-01-01T00:00:00Z\",\"lastAccessed\":\"2026-01-01T00:00:00Z\"}}]";
    constexpr ssize_t size = sizeof answer - 1;
    return write(1, answer, size) == size ? 0 : 1;
}
