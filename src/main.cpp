#include "lib/startup.h"
#include "platform_backend.h"

#ifdef _WIN32
// The program's entry point on Windows, a GUI program (mingw-w64's start-up code calls main
// under the GUI subsystem too): the backend itself hands a second start to the running instance.
int main() { return tovenmark::run_application(tovenmark::platform_backend); }
#else
// The program's entry point, which the launcher calls once no running instance has taken the
// start over. It runs the program on the backend the build chose.
extern "C" __attribute__((visibility("default"))) int tovenmark_program_main() {
    return tovenmark::run_application(tovenmark::platform_backend);
}
#endif
