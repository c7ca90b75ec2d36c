// Process entry (being built).
#include "platform/stdio.h"

int main(int argc, char** argv) {
    platform::PrepareProcess();
    (void)platform::Arguments(argc, argv);
    return 0;
}
