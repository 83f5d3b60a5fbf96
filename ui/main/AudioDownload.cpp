#include "ui/main/AudioDownload.h"

#include "core/Config.h"
#include "platform/DesktopLauncher.h"
#include "platform/PrivateFiles.h"
#include "services/HttpExchange.h"
#include "services/SupabaseManager.h"
#include "state/AppState.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

Q_LOGGING_CATEGORY(lcAudioDownload, "com.quorvel.app.AudioDownload")

QString downloadTarget(const QString &folder, const QUrl &audioUrl)
{
    QString name = audioUrl.fileName();
    // Only what a file name may hold; nothing that climbs out of the folder.
    for (QChar &c : name) {
        if (!(c.isLetterOrNumber() || c == u'-' || c == u'_' || c == u'.'))
            c = u'_';
    }
    while (name.startsWith(u'.'))
        name.remove(0, 1);
    if (name.isEmpty())
        name = u"dictation.wav"_s;
    const QDir dir(folder);
    const QFileInfo info(name);
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : u"."_s + info.suffix();
    QString candidate = dir.filePath(name);
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = dir.filePath(base + u" ("_s + QString::number(n) + u")"_s + suffix);
    return candidate;
}

SavedDownload saveDownloadedAudio(const QString &folder, const QUrl &audioUrl, const QByteArray &bytes,
                                  std::optional<mode_t> userUmask)
{
    if (!QFileInfo::exists(folder) && QDir().mkpath(folder) && userUmask)
        QFile::setPermissions(folder, permissionsUnder(*userUmask, true));
    const QString path = downloadTarget(folder, audioUrl);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || (userUmask && !file.setPermissions(permissionsUnder(*userUmask)))
        || file.write(bytes) != bytes.size() || !file.commit())
        return {path, file.errorString()};
    return {path, {}};
}

bool isHostedStorageUrl(const QUrl &audioUrl, const QUrl &hostedBaseUrl)
{
    if (!audioUrl.isValid() || !hostedBaseUrl.isValid())
        return false;
    return audioUrl.scheme() == hostedBaseUrl.scheme() && audioUrl.host() == hostedBaseUrl.host()
           && audioUrl.port() == hostedBaseUrl.port() && audioUrl.path().startsWith(u"/storage/v1/object/"_s)
           && audioUrl.userInfo().isEmpty();
}

QCoro::Task<std::optional<QString>> downloadDictationAudio(AppState &state, DictationLog log)
{
    QPointer<AppState> self(&state);
    const QUrl audioUrl(log.audioUrl.value_or(QString()), QUrl::StrictMode);
    const QUrl hostedBase(configValue(u"SUPABASE_URL"_s).value_or(QString()));
    const QString publicKey = configValue(u"SUPABASE_ANON_KEY"_s).value_or(QString());
    if (!isHostedStorageUrl(audioUrl, hostedBase)) {
        qCWarning(lcAudioDownload, "Not downloading audio of %s: its address is not the hosted storage",
                  qUtf8Printable(log.id));
        co_return std::nullopt;
    }
    std::optional<QString> token;
    token = co_await state.supabase().getFreshAccessToken();
    if (!self || !token) {
        qCWarning(lcAudioDownload, "Not downloading audio: no session");
        co_return std::nullopt;
    }
    QNetworkAccessManager network;
    HttpExchangeResult answer;
    answer = co_await sendHttpRequest(&network, hostedRequest(audioUrl, 60s, *token, publicKey), "GET", {});
    if (!self)
        co_return std::nullopt;
    if (answer.failed() || !answer.status || *answer.status != 200) {
        qCWarning(lcAudioDownload, "Audio download failed: %s",
                  answer.failed() ? qUtf8Printable(answer.failure->description)
                                  : qUtf8Printable(u"HTTP "_s + QString::number(answer.status.value_or(0))));
        co_return std::nullopt;
    }
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    const SavedDownload saved = saveDownloadedAudio(folder, audioUrl, answer.body, state.environment().userUmask);
    if (!saved.error.isEmpty()) {
        qCWarning(lcAudioDownload, "Audio could not be saved to %s: %s", qUtf8Printable(saved.path),
                  qUtf8Printable(saved.error));
        co_return std::nullopt;
    }
    const QString path = saved.path;
    qCInfo(lcAudioDownload, "Audio saved to %s", qUtf8Printable(path));
    if (DesktopLauncher *desktop = state.environment().desktop)
        desktop->showFile(path);
    co_return path;
}
