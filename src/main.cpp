#include "lib/startup.h"

// The program's entry point, which the launcher calls once no running instance has taken the
// start over.
extern "C" __attribute__((visibility("default"))) int tovenmark_program_main() {
    return tovenmark::run_application();
}
