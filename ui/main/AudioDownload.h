#pragma once

#include "services/DictationLog.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>
#include <sys/types.h>

class AppState;

// Where a dictation's recording goes in the download folder: the object's own file name, made safe and
// made unique ("name.wav", "name (2).wav", …).
[[nodiscard]] QString downloadTarget(const QString &folder, const QUrl &audioUrl);

// Saves a downloaded recording into `folder` (made when missing) as downloadTarget names it: the user's own
// file in their own folder, with the modes `userUmask` gives (their other downloads' modes, where Quorvel's
// own umask is narrower), or the process's without one. The path, or the error when it could not be saved.
struct SavedDownload {
    QString path;
    QString error;
};
[[nodiscard]] SavedDownload saveDownloadedAudio(const QString &folder, const QUrl &audioUrl, const QByteArray &bytes,
                                                std::optional<mode_t> userUmask);

// Whether an audio address belongs to the hosted backend's storage, the one place the session's token may
// be sent to.
[[nodiscard]] bool isHostedStorageUrl(const QUrl &audioUrl, const QUrl &hostedBaseUrl);

// "Download audio" of a log row: the recording is a private storage object, so it is fetched with the
// session's token into the user's download folder and shown in the file manager. Failures are logged.
[[nodiscard]] QCoro::Task<std::optional<QString>> downloadDictationAudio(AppState &state, DictationLog log);
