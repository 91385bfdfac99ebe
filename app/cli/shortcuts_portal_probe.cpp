/*
 * Finds the session bus without letting libdbus start one, opens a private connection to it, and
 * asks the desktop portal for the version property of its GlobalShortcuts interface with one
 * blocking Properties.Get call. SessionBusAddress picks the address and VersionOf unpacks the
 * uint32 from the reply's variant. AskShortcutsPortal fills a TPortalAnswer: answers and version
 * on success, or a reason in why on each failure. Each path that opened a connection closes and
 * unrefs it before returning. Built without RIZAVAZI_HAVE_DBUS, the answer carries only a reason.
 */
#include "cli/shortcuts_portal_probe.h"

#include <cstdlib>
#include <string>

#ifdef RIZAVAZI_HAVE_DBUS
#include <dbus/dbus.h>
#include <sys/stat.h>
#endif

#ifdef RIZAVAZI_HAVE_DBUS
namespace {

constexpr int kAnswerWaitMs = 3000;  // a portal started by the bus takes a moment

// The session bus's address; empty when there is none to ask. libdbus would
// otherwise launch a bus of its own for an X11 display.
std::string SessionBusAddress() {
  // An address set in the environment wins; an empty value counts as unset and falls through to
  // the runtime directory.
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return "";
  // The per-user socket is taken only when stat finds a socket there, e.g.
  // XDG_RUNTIME_DIR=/run/user/1000 gives unix:path=/run/user/1000/bus; a plain file or a missing
  // path gives "".
  const std::string socket = std::string(runtime) + "/bus";
  struct stat info {};
  return stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) ? "unix:path=" + socket : "";
}

// The uint32 inside the variant of a Properties.Get reply; false when the
// reply holds none.
bool VersionOf(DBusMessage* reply, unsigned& version) {
  DBusMessageIter iter, variant;
  if (!dbus_message_iter_init(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_VARIANT) return false;
  dbus_message_iter_recurse(&iter, &variant);
  if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_UINT32) return false;
  dbus_uint32_t value = 0;
  dbus_message_iter_get_basic(&variant, &value);
  version = value;
  return true;
}

}  // namespace
#endif

TPortalAnswer AskShortcutsPortal() {
  TPortalAnswer answer;
#ifdef RIZAVAZI_HAVE_DBUS
  const std::string address = SessionBusAddress();
  if (address.empty()) {
    answer.why = "no session bus";
    return answer;
  }
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* bus = dbus_connection_open_private(address.c_str(), &error);
  // Keeps a dropped bus from ending the whole process; only set when the open succeeded.
  if (bus) dbus_connection_set_exit_on_disconnect(bus, FALSE);
  // The bus routes nothing from a connection until dbus_bus_register has said hello, so a failure
  // here counts as having no bus too.
  if (!bus || !dbus_bus_register(bus, &error)) {
    // error.message is read only when the error is set, because a null bus may leave it unset; the
    // error is freed before returning either way.
    answer.why = std::string("no session bus at ") + address + (dbus_error_is_set(&error) ? ": " + std::string(error.message) : "");
    dbus_error_free(&error);
    if (bus) {
      dbus_connection_close(bus);
      dbus_connection_unref(bus);
    }
    return answer;
  }
  DBusMessage* call = dbus_message_new_method_call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                                   "org.freedesktop.DBus.Properties", "Get");
  const char* interface = "org.freedesktop.portal.GlobalShortcuts";
  const char* property = "version";
  dbus_message_append_args(call, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
  // Waits at most kAnswerWaitMs; on a timeout or an error reply, reply is null and error holds the
  // reason shown in why.
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, kAnswerWaitMs, &error);
  dbus_message_unref(call);
  if (!reply) {
    answer.why = dbus_error_is_set(&error) ? error.message : "no answer";
  } else if (!VersionOf(reply, answer.version)) {
    answer.why = "the portal's answer holds no version";
  } else {
    answer.answers = true;
  }
  // The reply is released only after VersionOf has read from it.
  if (reply) dbus_message_unref(reply);
  dbus_error_free(&error);
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
#else
  answer.why = "this rizavazi-cli was built without D-Bus";
#endif
  return answer;
}
