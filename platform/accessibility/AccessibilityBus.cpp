#include "platform/accessibility/AccessibilityBus.h"

#include "platform/BoundedFile.h"
#include "platform/Logging.h"
#include "platform/OwnFolder.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

QUORVEL_LOGGING_CATEGORY(lcAccessibilityBus, "AccessibilityBus")

namespace {

constexpr int kRestoreTimeoutMs = 1000;

QDBusMessage statusCall(const QString &method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s,
                                                       u"org.freedesktop.DBus.Properties"_s, method);
    call << u"org.a11y.Status"_s << u"IsEnabled"_s;
    return call;
}

QDBusMessage setStatusCall(bool enabled)
{
    QDBusMessage call = statusCall(u"Set"_s);
    call << QVariant::fromValue(QDBusVariant(enabled));
    return call;
}

// The marker lives in Quorvel's data folder, and only there when that is a folder of ours (OwnFolder.h): one
// found in a folder someone else could have written is not ours to act on, and ours is never written into
// such a folder.
OwnFolder markerFolder(const QString &path, FolderAccess access)
{
    OwnFolder folder = openOwnFolder(QFileInfo(path).absolutePath(), access);
    if (!folder.isOpen() && !folder.missing)
        qCWarning(lcAccessibilityBus, "No accessibility marker in %s: it is %s", qUtf8Printable(folder.refusal()),
                  qUtf8Printable(folder.error));
    return folder;
}

bool markerExists(const QString &path)
{
    const OwnFolder folder = markerFolder(path, FolderAccess::open);
    return folder.isOpen() && entryExists(folder, QFileInfo(path).fileName());
}

bool writeMarker(const QString &path)
{
    const OwnFolder folder = markerFolder(path, FolderAccess::create);
    if (!folder.isOpen())
        return false;
    const std::optional<QString> error = writeOwnFileAtomically(
        folder, QFileInfo(path).fileName(),
        "The accessibility bus's IsEnabled status was off before Quorvel switched it on; "
        "Quorvel switches it off again at quit.\n");
    if (error)
        qCWarning(lcAccessibilityBus, "Cannot write %s: %s", qUtf8Printable(path), qUtf8Printable(*error));
    return !error;
}

void removeMarker(const QString &path)
{
    const OwnFolder folder = markerFolder(path, FolderAccess::open);
    if (folder.isOpen())
        (void)removeInside(folder, QFileInfo(path).fileName());
}

// Switches the status off and removes the marker; the marker stays when the bus refused.
void restoreOff(const QString &markerPath, const char *when)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QDBusMessage reply = bus.isConnected() ? bus.call(setStatusCall(false), QDBus::Block, kRestoreTimeoutMs)
                                                 : QDBusMessage();
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qCWarning(lcAccessibilityBus, "The accessibility bus status could not be switched off again %s: %s", when,
                  bus.isConnected() ? qUtf8Printable(reply.errorMessage()) : "no session bus");
        return;
    }
    removeMarker(markerPath);
    qCInfo(lcAccessibilityBus, "The accessibility bus status is off again, as it was before Quorvel switched it on (%s)",
           when);
}

} // namespace

QString AccessibilityExposure::defaultMarkerPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + u"/Quorvel/accessibility-enabled-by-quorvel"_s;
}

AccessibilityExposure::AccessibilityExposure(const QSettings *userDefaults, QString markerPath)
    : m_markerPath(markerPath.isEmpty() ? defaultMarkerPath() : std::move(markerPath))
{
    const bool leftOver = markerExists(m_markerPath);
    if (userDefaults && !userDefaults->value(u"exposeAccessibility"_s, true).toBool()) {
        qCInfo(lcAccessibilityBus, "exposeAccessibility is false: the accessibility bus status is left alone");
        // Only what an earlier run switched on and could not switch off is undone.
        if (leftOver)
            restoreOff(m_markerPath, "at start, after an earlier run that did not quit");
        m_markerPath.clear();
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCWarning(lcAccessibilityBus, "No session bus: applications are not asked to expose their text");
        m_markerPath.clear();
        return;
    }
    if (leftOver) {
        // An earlier run switched it on from off and never quit: it is on because of us, and goes off at
        // this run's quit.
        switchOn();
        return;
    }
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(statusCall(u"Get"_s)), &m_calls);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &m_calls, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *finished;
        if (reply.isError()) {
            qCWarning(lcAccessibilityBus, "The accessibility bus status could not be read: %s",
                      qUtf8Printable(reply.error().message()));
            m_markerPath.clear();
            return;
        }
        if (reply.value().variant().toBool()) {
            qCInfo(lcAccessibilityBus, "The accessibility bus status is on already: Quorvel leaves it on at quit");
            m_markerPath.clear();
            return;
        }
        if (!writeMarker(m_markerPath)) {
            // Without the marker a killed run could not restore it: better not to change it at all.
            qCWarning(lcAccessibilityBus, "Cannot write %s: the accessibility bus status is left off",
                      qUtf8Printable(m_markerPath));
            m_markerPath.clear();
            return;
        }
        switchOn();
    });
}

AccessibilityExposure::~AccessibilityExposure()
{
    if (!m_markerPath.isEmpty() && markerExists(m_markerPath))
        restoreOff(m_markerPath, "at quit");
}

void AccessibilityExposure::switchOn()
{
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(setStatusCall(true)), &m_calls);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &m_calls, [](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        if (finished->isError()) {
            qCWarning(lcAccessibilityBus, "The accessibility bus refused to be enabled: %s",
                      qUtf8Printable(finished->error().message()));
        }
    });
}
