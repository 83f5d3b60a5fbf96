#pragma once

#include "services/DictationLog.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

class AppState;

// Where a dictation's recording goes in the download folder: the object's own file name, made safe and
// made unique ("name.wav", "name (2).wav", …).
[[nodiscard]] QString downloadTarget(const QString &folder, const QUrl &audioUrl);

// Whether an audio address belongs to the hosted backend's storage, the one place the session's token may
// be sent to.
[[nodiscard]] bool isHostedStorageUrl(const QUrl &audioUrl, const QUrl &hostedBaseUrl);

// "Download audio" of a log row: the recording is a private storage object, so it is fetched with the
// session's token into the user's download folder and shown in the file manager. Failures are logged.
[[nodiscard]] QCoro::Task<std::optional<QString>> downloadDictationAudio(AppState &state, DictationLog log);
