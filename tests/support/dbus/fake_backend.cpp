// The shell's builder is not used by these tests; it finds no backend to build.
#include "fake_backend.h"

namespace shell::detail {

Result<std::shared_ptr<Backend>> make_backend(BuildOptions, Context) {
    return std::unexpected(std::string("the D-Bus tests build no shell"));
}

}  // namespace shell::detail
