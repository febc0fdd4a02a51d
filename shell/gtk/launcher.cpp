// What the user starts. A start while the application already runs is handed to the running
// instance from here, with nothing loaded but GIO, as GApplication itself would hand it over;
// any other start loads the program (a module beside this executable, with the toolkit and the
// web engine) and runs it in this process.
//
// The check is a fast path only: the application's own registration on the bus still decides
// which process is the running instance, so a start that races another one ends up handed over
// all the same.
//
// Built by shell_gtk_launcher() (CMakeLists.txt), which defines:
//   SHELL_LAUNCHER_APP_ID   the application identifier, its name on the session bus
//   SHELL_LAUNCHER_PROGRAM  the program module, relative to this executable's folder
//   SHELL_LAUNCHER_ENTRY    the module's entry point: int entry(void)
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gio/gio.h>

#include <shell/os/arguments.h>

namespace {

constexpr const char* app_id = SHELL_LAUNCHER_APP_ID;

// ---------------------------------------------------------------------------------------------
// The hand-over: a GApplication that never becomes the primary instance. It carries the
// startup-notification and activation tokens that a GtkApplication would, so that the running
// window may take the focus.

struct HandOverApplication {
    GApplication parent_instance;
};
struct HandOverApplicationClass {
    GApplicationClass parent_class;
};

G_DEFINE_TYPE(HandOverApplication, hand_over_application, G_TYPE_APPLICATION)

void hand_over_add_platform_data(GApplication* application, GVariantBuilder* builder) {
    G_APPLICATION_CLASS(hand_over_application_parent_class)->add_platform_data(application, builder);
    for (auto [variable, key] : {std::pair{"DESKTOP_STARTUP_ID", "desktop-startup-id"},
                                 std::pair{"XDG_ACTIVATION_TOKEN", "activation-token"}}) {
        const char* token = std::getenv(variable);
        if (token && *token && g_utf8_validate(token, -1, nullptr)) {
            g_variant_builder_add(builder, "{sv}", key, g_variant_new_string(token));
        }
    }
}

void hand_over_application_init(HandOverApplication*) {}

void hand_over_application_class_init(HandOverApplicationClass* klass) {
    G_APPLICATION_CLASS(klass)->add_platform_data = hand_over_add_platform_data;
}

// True when a process owns the application's name on the session bus.
bool instance_running(GDBusConnection* bus) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", app_id), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

// Sends this start's command line to the running instance and answers its exit status. The
// running instance answers 0; anything else means it couldn't be reached (it ended meanwhile).
int hand_over(const std::vector<std::string>& arguments) {
    std::vector<std::string> armoured = shell::detail::armour_arguments(arguments);
    std::vector<char*> argv;
    for (std::string& argument : armoured) argv.push_back(argument.data());
    argv.push_back(nullptr);

    auto* application = G_APPLICATION(g_object_new(hand_over_application_get_type(), "application-id", app_id,
                                                   "flags", G_APPLICATION_HANDLES_COMMAND_LINE |
                                                                G_APPLICATION_IS_LAUNCHER,
                                                   nullptr));
    const int status = g_application_run(application, static_cast<int>(armoured.size()), argv.data());
    g_object_unref(application);
    return status;
}

// ---------------------------------------------------------------------------------------------
// The program.

std::string own_folder() {
    std::string path(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return ".";
    path.resize(static_cast<std::size_t>(length));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

int run_program(const char* launcher_name) {
    const std::string module = own_folder() + "/" + SHELL_LAUNCHER_PROGRAM;
    void* program = dlopen(module.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!program) {
        const char* why = dlerror();
        std::fprintf(stderr, "%s: the program couldn't be loaded: %s\n", launcher_name, why ? why : module.c_str());
        return 1;
    }
    using Entry = int (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(program, SHELL_LAUNCHER_ENTRY));
    if (!entry) {
        std::fprintf(stderr, "%s: %s has no entry point %s\n", launcher_name, module.c_str(), SHELL_LAUNCHER_ENTRY);
        return 1;
    }
    // The module stays loaded until the process ends: its code runs in exit handlers too.
    return entry();
}

}  // namespace

int main(int, char** argv) {
    const char* name = argv[0] ? argv[0] : app_id;
    std::vector<std::string> arguments = shell::detail::process_arguments();
    if (arguments.empty()) arguments.emplace_back(name);

    // The session bus connection is the process's shared one: the program's own registration
    // reuses it. Without a bus there is no running instance to find.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus && instance_running(bus) && hand_over(arguments) == 0) return 0;
    return run_program(name);
}
