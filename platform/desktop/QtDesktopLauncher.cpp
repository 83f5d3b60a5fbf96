#include "platform/desktop/QtDesktopLauncher.h"

#include "platform/desktop/QProcessLauncher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

bool QtDesktopLauncher::openUrl(const QUrl &url)
{
    if (!url.isValid())
        return false;
    // What QDesktopServices starts (xdg-open) would inherit Quorvel's narrow umask, and so would a browser it
    // starts, for every download of its life.
    if (m_userUmask && !QStandardPaths::findExecutable(u"xdg-open"_s).isEmpty())
        return !startDetachedProgram(u"xdg-open"_s, {url.toString(QUrl::FullyEncoded)}, m_userUmask, m_userVariables);
    return QDesktopServices::openUrl(url);
}

bool QtDesktopLauncher::showFile(const QString &path)
{
    const QFileInfo file(path);
    if (!file.exists())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(u"org.freedesktop.FileManager1"_s, u"/org/freedesktop/FileManager1"_s,
                                                       u"org.freedesktop.FileManager1"_s, u"ShowItems"_s);
    call << QStringList{QUrl::fromLocalFile(file.absoluteFilePath()).toString()} << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    return openUrl(QUrl::fromLocalFile(file.absolutePath()));
}
