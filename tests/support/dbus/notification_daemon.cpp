// A stand-in for the desktop's notification daemon, for tests.
//
//   notification-daemon-standin [--record FILE] [--capabilities body,actions,...]
//                               [--hold Notify,GetCapabilities,...] [--fail GetCapabilities,...]
//
// Owns org.freedesktop.Notifications on the session bus and serves
// /org/freedesktop/Notifications with the org.freedesktop.Notifications interface: Notify answers
// ids from 1 up (or the replaced one's), CloseNotification closes with reason 3, and
// GetCapabilities answers the --capabilities list (default "actions,body").
//
// Beside it, io.tovenmark.testing.NotificationDaemon on the same object lets a test look and act
// like the user:
//   Recorded() -> s          every Notify and CloseNotification call so far, as a JSON array
//   InvokeAction(u id, s key) emits ActionInvoked, as a click on the notification does ("default")
//   InvokeActionWithToken(u id, s key, s token)  emits ActivationToken with the token first, as
//                            a desktop that hands out activation tokens does
//   Dismiss(u id, u reason)  closes the notification and emits NotificationClosed with the reason
// With --record the same JSON objects are appended to FILE, one a line:
//   {"call":"Notify","id":1,"app_name":"...","replaces_id":0,"app_icon":"...","summary":"...",
//    "body":"...","actions":["default","Open"],"hints":{"desktop-entry":"'io...'"},"expire_timeout":-1}
//   {"call":"CloseNotification","id":1}
// (hint values are written in GVariant text form). Prints "ready" once it owns the name.
//
// A hung or broken desktop: the methods named by --hold get no answer until the test calls
// Release() (Notify then answers its id as usual), those named by --fail answer an error.
//   Release()                answers every held call, oldest first, and holds no more
//   Asked(s method) -> u     how often that method was called so far
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "standin_common.h"

namespace {

constexpr const char* daemon_xml = R"xml(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg name="app_name" type="s" direction="in"/>
      <arg name="replaces_id" type="u" direction="in"/>
      <arg name="app_icon" type="s" direction="in"/>
      <arg name="summary" type="s" direction="in"/>
      <arg name="body" type="s" direction="in"/>
      <arg name="actions" type="as" direction="in"/>
      <arg name="hints" type="a{sv}" direction="in"/>
      <arg name="expire_timeout" type="i" direction="in"/>
      <arg name="id" type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg name="id" type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg name="capabilities" type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg name="name" type="s" direction="out"/>
      <arg name="vendor" type="s" direction="out"/>
      <arg name="version" type="s" direction="out"/>
      <arg name="protocol_version" type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg name="id" type="u"/><arg name="reason" type="u"/></signal>
    <signal name="ActionInvoked"><arg name="id" type="u"/><arg name="action_key" type="s"/></signal>
    <signal name="ActivationToken"><arg name="id" type="u"/><arg name="activation_token" type="s"/></signal>
  </interface>
  <interface name="io.tovenmark.testing.NotificationDaemon">
    <method name="Recorded"><arg name="calls" type="s" direction="out"/></method>
    <method name="InvokeAction">
      <arg name="id" type="u" direction="in"/><arg name="action_key" type="s" direction="in"/>
    </method>
    <method name="InvokeActionWithToken">
      <arg name="id" type="u" direction="in"/><arg name="action_key" type="s" direction="in"/>
      <arg name="token" type="s" direction="in"/>
    </method>
    <method name="Dismiss"><arg name="id" type="u" direction="in"/><arg name="reason" type="u" direction="in"/></method>
    <method name="Release"/>
    <method name="Asked"><arg name="method" type="s" direction="in"/><arg name="count" type="u" direction="out"/></method>
  </interface>
</node>
)xml";

constexpr const char* path = "/org/freedesktop/Notifications";
constexpr const char* interface = "org.freedesktop.Notifications";

struct Daemon {
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* interfaces = nullptr;
    standin::Recorder recorder;
    std::vector<std::string> capabilities;
    nlohmann::ordered_json calls = nlohmann::ordered_json::array();
    std::set<guint32> open;
    guint32 next_id = 1;
    std::set<std::string> hold;
    std::set<std::string> fail;
    // Calls held back: the method's name, its parameters and the call to answer.
    struct Held {
        std::string method;
        GVariant* parameters;
        GDBusMethodInvocation* invocation;
    };
    std::vector<Held> held;
    std::map<std::string, guint32> asked;

    void record(nlohmann::ordered_json call) {
        recorder.write(call);
        calls.push_back(std::move(call));
    }
    void closed(guint32 id, guint32 reason) {
        if (open.erase(id) == 0) return;
        g_dbus_connection_emit_signal(connection, nullptr, path, interface, "NotificationClosed",
                                      g_variant_new("(uu)", id, reason), nullptr);
    }
};

nlohmann::ordered_json string_list(GVariant* list) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    GVariantIter iter;
    g_variant_iter_init(&iter, list);
    const char* entry = nullptr;
    while (g_variant_iter_next(&iter, "&s", &entry)) out.push_back(entry);
    return out;
}

std::set<std::string> name_list(const std::string& text) {
    std::set<std::string> names;
    std::stringstream list(text);
    for (std::string name; std::getline(list, name, ',');) {
        if (!name.empty()) names.insert(name);
    }
    return names;
}

void answer(Daemon* daemon, const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation);

void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method_name,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* daemon = static_cast<Daemon*>(data);
    const std::string method = method_name;
    ++daemon->asked[method];
    if (daemon->fail.contains(method)) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "%s is broken here",
                                              method_name);
        return;
    }
    if (daemon->hold.contains(method)) {
        daemon->held.push_back({method, g_variant_ref(parameters), invocation});
        return;
    }
    if (method == "Release") {
        daemon->hold.clear();
        std::vector<Daemon::Held> held;
        held.swap(daemon->held);
        for (const Daemon::Held& call : held) {
            answer(daemon, call.method, call.parameters, call.invocation);
            g_variant_unref(call.parameters);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    if (method == "Asked") {
        const char* name = nullptr;
        g_variant_get(parameters, "(&s)", &name);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", daemon->asked[name]));
        return;
    }
    answer(daemon, method, parameters, invocation);
}

void answer(Daemon* daemon, const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    const char* method_name = method.c_str();
    if (method == "Notify") {
        const char *app_name, *app_icon, *summary, *body;
        guint32 replaces_id = 0;
        GVariant *actions, *hints;
        gint32 expire_timeout = 0;
        g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app_name, &replaces_id, &app_icon, &summary, &body,
                      &actions, &hints, &expire_timeout);
        const guint32 id = replaces_id && daemon->open.count(replaces_id) ? replaces_id : daemon->next_id++;
        daemon->open.insert(id);
        nlohmann::ordered_json hint_texts = nlohmann::ordered_json::object();
        GVariantIter iter;
        g_variant_iter_init(&iter, hints);
        const char* key = nullptr;
        GVariant* value = nullptr;
        while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
            gchar* text = g_variant_print(value, FALSE);
            hint_texts[key] = text;
            g_free(text);
            g_variant_unref(value);
        }
        daemon->record({{"call", "Notify"},
                        {"id", id},
                        {"app_name", app_name},
                        {"replaces_id", replaces_id},
                        {"app_icon", app_icon},
                        {"summary", summary},
                        {"body", body},
                        {"actions", string_list(actions)},
                        {"hints", hint_texts},
                        {"expire_timeout", expire_timeout}});
        g_variant_unref(actions);
        g_variant_unref(hints);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (method == "CloseNotification") {
        guint32 id = 0;
        g_variant_get(parameters, "(u)", &id);
        daemon->record({{"call", "CloseNotification"}, {"id", id}});
        g_dbus_method_invocation_return_value(invocation, nullptr);
        daemon->closed(id, 3);
    } else if (method == "GetCapabilities") {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
        for (const std::string& capability : daemon->capabilities)
            g_variant_builder_add(&builder, "s", capability.c_str());
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &builder));
    } else if (method == "GetServerInformation") {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(ssss)", "notification-daemon-standin", "tovenmark tests", "1.0", "1.2"));
    } else if (method == "Recorded") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", daemon->calls.dump().c_str()));
    } else if (method == "InvokeAction") {
        guint32 id = 0;
        const char* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        g_dbus_connection_emit_signal(daemon->connection, nullptr, path, interface, "ActionInvoked",
                                      g_variant_new("(us)", id, action), nullptr);
    } else if (method == "InvokeActionWithToken") {
        guint32 id = 0;
        const char *action = nullptr, *token = nullptr;
        g_variant_get(parameters, "(u&s&s)", &id, &action, &token);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        g_dbus_connection_emit_signal(daemon->connection, nullptr, path, interface, "ActivationToken",
                                      g_variant_new("(us)", id, token), nullptr);
        g_dbus_connection_emit_signal(daemon->connection, nullptr, path, interface, "ActionInvoked",
                                      g_variant_new("(us)", id, action), nullptr);
    } else if (method == "Dismiss") {
        guint32 id = 0, reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        daemon->closed(id, reason);
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "No method %s",
                                              method_name);
    }
}

const GDBusInterfaceVTable vtable = {method_call, nullptr, nullptr, {}};

void export_daemon(GDBusConnection* connection, gpointer data) {
    auto* daemon = static_cast<Daemon*>(data);
    daemon->connection = connection;
    daemon->interfaces = standin::parse_interfaces(daemon_xml);
    standin::export_interfaces(connection, path, daemon->interfaces, &vtable, daemon, "daemon");
}

}  // namespace

int main(int argc, char** argv) {
    Daemon daemon;
    daemon.recorder.open(standin::option(argc, argv, "--record"));
    std::stringstream capabilities(standin::option(argc, argv, "--capabilities", "actions,body"));
    for (std::string capability; std::getline(capabilities, capability, ',');) {
        if (!capability.empty()) daemon.capabilities.push_back(capability);
    }
    daemon.hold = name_list(standin::option(argc, argv, "--hold"));
    daemon.fail = name_list(standin::option(argc, argv, "--fail"));
    return standin::run({"org.freedesktop.Notifications", export_daemon, &daemon});
}
