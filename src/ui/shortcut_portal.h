#pragma once
// A desktop-wide shortcut through the desktop's GlobalShortcuts portal
// (org.freedesktop.portal.GlobalShortcuts on the session bus), which is how a
// program gets a key from anywhere on a Wayland desktop. Every call is
// asynchronous: the portal may show the user a dialog before it answers.

#include <QObject>
#include <QString>
#include <QVariantMap>

class QDBusObjectPath;

enum class TPortalState : int {
  Asking,       // the session or the binding has been asked for; no answer yet
  Bound,        // the shortcut is bound; Activated() follows each press
  Unavailable,  // no session bus, no portal, no such interface, or the portal said no
};

class CShortcutPortal : public QObject {
  Q_OBJECT

 public:
  // Asks the portal on the session bus to bind shortcut `id` (described to
  // the user as `description`, preferred trigger `trigger`, e.g. "F11").
  CShortcutPortal(const QString& id, const QString& description, const QString& trigger, QObject* parent = nullptr);

  TPortalState State() const { return state_; }
  // The portal's own description of the trigger bound (e.g. "F11"); empty
  // until bound or when the portal gives none.
  const QString& TriggerDescription() const { return trigger_; }
  // Why the portal is unavailable, for the operator.
  const QString& Reason() const { return reason_; }

 signals:
  // The state changed: Bound or Unavailable.
  void Answered();
  // The shortcut was pressed (anywhere on the desktop).
  void Activated();

 private slots:
  void OnSessionCreated(uint response, const QVariantMap& results);
  void OnBound(uint response, const QVariantMap& results);
  void OnActivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp, const QVariantMap& options);

 private:
  // The object path of the portal's answer to a request with `token`.
  QString RequestPath(const QString& token) const;
  // Calls `method` with `arguments`; its Response arrives at `slot`. A call
  // the portal refuses (no portal, no such interface) makes it Unavailable.
  void Ask(const QString& method, const QList<QVariant>& arguments, const QString& token, const char* slot);
  void Fail(const QString& reason);

  QString id_;
  QString description_;
  QString preferred_;
  QString session_;
  QString trigger_;
  QString reason_;
  TPortalState state_ = TPortalState::Asking;
};
