/*
 * Binds one desktop-wide shortcut through the GlobalShortcuts portal in two asynchronous requests.
 * The constructor asks for CreateSession, OnSessionCreated asks for BindShortcuts on the session
 * it got, and OnBound records the bound trigger and becomes Bound. Each request's answer arrives
 * as a Response signal on a request object path built from the bus's unique name and a per-request
 * token. Every failure goes through Fail, which moves Asking to Unavailable. After Bound,
 * OnActivated turns the portal's Activated signals for this session and id into Activated().
 */
#include "ui/shortcut_portal.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QRandomGenerator>

// One shortcut as the portal takes and gives it: an id and its properties
// ("description", "preferred_trigger"; back: "trigger_description").
namespace portal_wire {
// Marshalled as a D-Bus structure of a string and a string-to-variant map, and a list of them as
// an array of such structures.
struct TShortcut {
  QString id;
  QVariantMap properties;
};
using TShortcuts = QList<TShortcut>;

QDBusArgument& operator<<(QDBusArgument& argument, const TShortcut& shortcut) {
  argument.beginStructure();
  argument << shortcut.id << shortcut.properties;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, TShortcut& shortcut) {
  argument.beginStructure();
  argument >> shortcut.id >> shortcut.properties;
  argument.endStructure();
  return argument;
}
}  // namespace portal_wire

// Lets QVariant carry the types; the constructor's qDBusRegisterMetaType calls add the streaming
// operators above.
Q_DECLARE_METATYPE(portal_wire::TShortcut)
Q_DECLARE_METATYPE(portal_wire::TShortcuts)

namespace {

constexpr char kService[] = "org.freedesktop.portal.Desktop";
constexpr char kPath[] = "/org/freedesktop/portal/desktop";
constexpr char kInterface[] = "org.freedesktop.portal.GlobalShortcuts";
constexpr char kRequest[] = "org.freedesktop.portal.Request";
// Any other Response code is handled as a failure.
constexpr uint kResponseSuccess = 0;

// A token of this run for the portal's request and session paths.
QString Token(const char* what) {
  // The random number keeps the tokens of separate requests apart, and `what` tells them apart by
  // purpose.
  return QStringLiteral("rizavazi_%1_%2").arg(QLatin1String(what)).arg(QRandomGenerator::global()->generate());
}

}  // namespace

CShortcutPortal::CShortcutPortal(const QString& id, const QString& description, const QString& trigger,
                                 QObject* parent)
    : QObject(parent), id_(id), description_(description), preferred_(trigger) {
  qDBusRegisterMetaType<portal_wire::TShortcut>();
  qDBusRegisterMetaType<portal_wire::TShortcuts>();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    // Reported once the caller has connected to Answered().
    QMetaObject::invokeMethod(this, [this] { Fail(QStringLiteral("no session bus")); }, Qt::QueuedConnection);
    return;
  }
  // Looked up by name when the slot below is matched: registered first.
  qRegisterMetaType<QDBusObjectPath>();
  // Subscribed for the object's whole life; OnActivated filters by state, session and id.
  bus.connect(kService, kPath, kInterface, QStringLiteral("Activated"), this,
              SLOT(OnActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
  const QString token = Token("session");
  // handle_token sets the CreateSession request's path and session_handle_token names the session.
  // The same `token` goes to Ask, so the Response subscription matches the path the portal answers
  // on.
  QVariantMap options{{QStringLiteral("handle_token"), token},
                      {QStringLiteral("session_handle_token"), Token("shortcuts")}};
  Ask(QStringLiteral("CreateSession"), {options}, token, SLOT(OnSessionCreated(uint, QVariantMap)));
}

QString CShortcutPortal::RequestPath(const QString& token) const {
  // The portal names the request after the caller's unique bus name.
  QString sender = QDBusConnection::sessionBus().baseService().mid(1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  return QStringLiteral("%1/request/%2/%3").arg(QLatin1String(kPath), sender, token);
}

void CShortcutPortal::Ask(const QString& method, const QList<QVariant>& arguments, const QString& token,
                          const char* slot) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Subscribed before the call, so that an answer given at once is not missed.
  bus.connect(kService, RequestPath(token), kRequest, QStringLiteral("Response"), this, slot);
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
  call.setArguments(arguments);
  // Only a failed call matters here: a successful reply carries just the request handle, and the
  // real answer comes through Response.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
    watcher->deleteLater();
    if (watcher->isError()) Fail(watcher->error().message());
  });
}

void CShortcutPortal::OnSessionCreated(uint response, const QVariantMap& results) {
  if (state_ != TPortalState::Asking) return;
  const QVariant handle = results.value(QStringLiteral("session_handle"));
  // The handle is accepted as an object path or as a plain string.
  session_ = handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path() : handle.toString();
  // An empty handle counts as failure even with a success code.
  if (response != kResponseSuccess || session_.isEmpty())
    return Fail(QStringLiteral("the portal gave no shortcut session (response %1)").arg(response));
  portal_wire::TShortcut shortcut{id_,
                                  {{QStringLiteral("description"), description_},
                                   {QStringLiteral("preferred_trigger"), preferred_}}};
  const QString token = Token("bind");
  // Arguments: the session path, a list holding the one shortcut, an empty parent window id, and
  // the options with this request's handle token.
  Ask(QStringLiteral("BindShortcuts"),
      {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(portal_wire::TShortcuts{shortcut}),
       QString(), QVariantMap{{QStringLiteral("handle_token"), token}}},
      token, SLOT(OnBound(uint, QVariantMap)));
}

void CShortcutPortal::OnBound(uint response, const QVariantMap& results) {
  if (state_ != TPortalState::Asking) return;
  if (response != kResponseSuccess)
    return Fail(QStringLiteral("the desktop did not bind the shortcut (response %1)").arg(response));
  portal_wire::TShortcuts bound;
  const QVariant shortcuts = results.value(QStringLiteral("shortcuts"));
  // The list arrives unconverted and is demarshalled with the operator above; without it `bound`
  // stays empty and trigger_ stays empty.
  if (shortcuts.canConvert<QDBusArgument>()) shortcuts.value<QDBusArgument>() >> bound;
  // If several entries carry this id, the last one wins.
  for (const portal_wire::TShortcut& s : bound)
    if (s.id == id_) trigger_ = s.properties.value(QStringLiteral("trigger_description")).toString();
  state_ = TPortalState::Bound;
  emit Answered();
}

void CShortcutPortal::OnActivated(const QDBusObjectPath& session, const QString& id, qulonglong /*timestamp*/,
                                  const QVariantMap& /*options*/) {
  // Presses before Bound, from another session or for another id are ignored.
  if (state_ == TPortalState::Bound && session.path() == session_ && id == id_) emit Activated();
}

void CShortcutPortal::Fail(const QString& reason) {
  // Once Bound or already Unavailable, a late error changes nothing, so Answered follows a failure
  // at most once and never after Bound.
  if (state_ != TPortalState::Asking) return;
  reason_ = reason;
  state_ = TPortalState::Unavailable;
  emit Answered();
}
