#include "lib/startup.h"
#include "platform_backend.h"

// The program's entry point, which the launcher calls once no running instance has taken the
// start over. It runs the program on the backend the build chose.
extern "C" __attribute__((visibility("default"))) int tovenmark_program_main() {
    return tovenmark::run_application(tovenmark::platform_backend);
}
