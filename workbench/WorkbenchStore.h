#pragma once

#include "workbench/WorkbenchModel.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// The Workbench's recordings on disk: "recordings.json" (every recording with its results, ratings, notes
// and tags, pretty-printed with sorted keys), "audio/<UUID>.wav" and "screenshots/<UUID>.jpg" under one
// root folder, all for the user alone (folders 0700, files 0600). Nothing is ever deleted from it. The
// store holds no state beyond its folder, works on values and can run on any thread; the Workbench state
// makes sure two saves never overlap.
class WorkbenchStore
{
public:
    // "Kestrin/Workbench" under the user's data folder (XDG_DATA_HOME); existing stores live there.
    [[nodiscard]] static QString defaultRootFolder();

    explicit WorkbenchStore(QString rootFolder);

    [[nodiscard]] QString rootFolder() const { return m_root; }
    [[nodiscard]] QString indexPath() const;
    // The sub-folders, created when missing (errors are ignored: the write that needs them reports).
    [[nodiscard]] QString audioFolder() const;
    [[nodiscard]] QString screenshotFolder() const;

    // Copies a recording's audio into the store as "audio/<UUID>.wav" and returns that path. A file that
    // is already there is kept. Nothing, after logging, when the store could not take the file.
    [[nodiscard]] std::optional<QString> copyAudioIntoStore(const QString &sourcePath, const QUuid &id) const;
    // Writes a recording's audio into the store as "audio/<UUID>.wav" in one step and returns that path; a
    // file that is already there is kept. Nothing, after logging, when the store could not take it.
    [[nodiscard]] std::optional<QString> writeAudio(const QByteArray &wav, const QUuid &id) const;

    // Every stored recording in file order; an empty list when there is no index. An index that cannot
    // be read (or is not a regular file) is moved aside ("recordings.json.unreadable-<UTC time>") so that the
    // next save keeps it. A stored audio file name is used only when it is a plain name inside the audio
    // folder, else the recording loses that file alone (logged). When a record's id had to be replaced, its
    // files are renamed to the new id and the index is written at once.
    [[nodiscard]] QList<WorkbenchRecordingData> loadRecordings() const;
    // Writes the pictures not yet in the store, then the index, each atomically. False after a logged
    // failure; the index on disk is then the one before.
    bool saveRecordings(const QList<WorkbenchRecordingData> &recordings) const;

    // What a speech-to-text result still under way is stored with: the flag that it is under way is not
    // stored, and without this it would read back as a finished, empty transcript. A cleanup still under
    // way is not stored at all (its card shows no error, only its text).
    static inline const QString unfinishedError = QStringLiteral("Not finished: Quorvel ended before the answer came");

    // The index's JSON form, and back. Decoding fails as a whole on malformed JSON, a missing required
    // key, a value of the wrong type or a date that is not an internet date-time; invalid UUIDs, unknown
    // ratings and missing optional keys are read leniently; an audio file name that is not a plain file name
    // is refused, and the recording points at the file its id names. `error` receives the reason of a failure.
    [[nodiscard]] static QByteArray encodeIndex(const QList<WorkbenchRecordingData> &recordings);
    [[nodiscard]] static std::optional<QList<WorkbenchRecordingData>>
    decodeIndex(const QByteArray &json, const QString &audioFolder, QString *error = nullptr);

private:
    // Gives a recording whose stored id was not a UUID its files under the new id (its audio only when its
    // stored name could be used).
    // Renames the files of a record whose id was replaced to the new id; copies those it shares with an
    // earlier record.
    void adoptFilesOfReplacedId(WorkbenchRecordingData &recording, const QString &storedId, bool audioNameUsable,
                                bool audioShared = false, bool pictureShared = false) const;

    QString m_root;
};
