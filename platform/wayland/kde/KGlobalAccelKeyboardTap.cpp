#include "platform/wayland/kde/KGlobalAccelKeyboardTap.h"

#include "platform/Logging.h"
#include "platform/desktop/RoleKey.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QKeySequence>

using namespace Qt::StringLiterals;

QUORVEL_LOGGING_CATEGORY(lcGlobalAccel, "KeyboardTap")

namespace {

const QString kService = u"org.kde.kglobalaccel"_s;
const QString kComponentInterface = u"org.kde.kglobalaccel.Component"_s;
const QString kComponent = u"quorvel"_s;
const QString kAction = u"dictation-key"_s;
// kglobalaccel's flags: the action exists now, and the keys given are the ones to use (not a stored
// choice of the user's).
constexpr uint kSetPresent = 2;
constexpr uint kNoAutoloading = 4;

// Unique and friendly names of the component and the action, as kglobalaccel identifies an action.
QStringList actionId()
{
    return {kComponent, kAction, u"Quorvel"_s, u"Dictation key"_s};
}

QDBusMessage call(const QString &method, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kService, u"/kglobalaccel"_s, u"org.kde.KGlobalAccel"_s, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, 2000);
}

} // namespace

KGlobalAccelKeyboardTap::KGlobalAccelKeyboardTap(QSettings *userDefaults, QObject *parent)
    : KeyboardTap(parent)
    , m_userDefaults(userDefaults)
{
}

KGlobalAccelKeyboardTap::~KGlobalAccelKeyboardTap()
{
    stop();
}

bool KGlobalAccelKeyboardTap::hasInputAccess()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface()->isServiceRegistered(kService).value();
}

bool KGlobalAccelKeyboardTap::start()
{
    if (m_active)
        return true;
    const QString name = roleKeySymName(m_userDefaults);
    const QKeySequence sequence = QKeySequence::fromString(name);
    if (sequence.isEmpty()) {
        qCWarning(lcGlobalAccel, "fnRoleKey \"%s\" names no key KDE knows", qUtf8Printable(name));
        return false;
    }
    const QVariantList id{actionId()};
    if (call(u"doRegister"_s, id).type() == QDBusMessage::ErrorMessage) {
        qCWarning(lcGlobalAccel, "kglobalaccel does not answer on the session bus");
        return false;
    }
    const QDBusReply<QList<int>> given = call(
        u"setShortcut"_s, {actionId(), QVariant::fromValue(QList<int>{sequence[0].toCombined()}), kSetPresent | kNoAutoloading});
    if (!given.isValid() || given.value().isEmpty() || given.value().first() != sequence[0].toCombined()) {
        qCWarning(lcGlobalAccel, "KDE did not give Quorvel the key %s: another global shortcut holds it",
                  qUtf8Printable(name));
        return false;
    }
    const QDBusReply<QDBusObjectPath> component = call(u"getComponent"_s, {kComponent});
    if (!component.isValid())
        return false;
    m_componentPath = component.value().path();
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(kService, m_componentPath, kComponentInterface, u"globalShortcutPressed"_s, this,
                SLOT(handlePressed(QString, QString, qlonglong)));
    bus.connect(kService, m_componentPath, kComponentInterface, u"globalShortcutReleased"_s, this,
                SLOT(handleReleased(QString, QString, qlonglong)));
    qCInfo(lcGlobalAccel, "Dictation key: %s (fnRoleKey, a global shortcut of KDE)", qUtf8Printable(name));
    m_active = true;
    return true;
}

void KGlobalAccelKeyboardTap::stop()
{
    if (!m_active)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.disconnect(kService, m_componentPath, kComponentInterface, u"globalShortcutPressed"_s, this,
                   SLOT(handlePressed(QString, QString, qlonglong)));
    bus.disconnect(kService, m_componentPath, kComponentInterface, u"globalShortcutReleased"_s, this,
                   SLOT(handleReleased(QString, QString, qlonglong)));
    // The key goes back to the user while Quorvel does not run.
    call(u"setInactive"_s, {actionId()});
    m_active = false;
    forgetRoleKey();
}

void KGlobalAccelKeyboardTap::reenable()
{
    // kglobalaccel never switches a shortcut off by itself.
}

void KGlobalAccelKeyboardTap::handlePressed(const QString &component, const QString &action, qlonglong)
{
    if (component == kComponent && action == kAction)
        reportRoleKey(true);
}

void KGlobalAccelKeyboardTap::handleReleased(const QString &component, const QString &action, qlonglong)
{
    if (component == kComponent && action == kAction)
        reportRoleKey(false);
}
