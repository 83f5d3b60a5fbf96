#pragma once

#include "core/WorkbenchSink.h"
#include "workbench/WorkbenchModel.h"
#include "workbench/WorkbenchStore.h"

#include <QList>
#include <QString>
#include <QUuid>

// Takes recordings that arrive outside a comparison (KeptRecording: what a quit cut short, what an earlier
// run left in the temporary folder) into a Workbench store. A recording's file is read only as a regular
// file of ours holding a 16 kHz mono 16-bit WAV, the recorder's format; the sizes in its header are set from
// the samples it holds (a recording a crash cut off says 0, a truncated one more than it has). Its id comes
// from the file itself, so that the same recording, kept at a quit and found again at the next start, is
// never taken twice. Works on values; runs on any thread.
class RecordingIntake
{
public:
    // A file the store holds (now or from before) as the recording `id`.
    struct Taken {
        QString path;
        QUuid id;
    };

    explicit RecordingIntake(WorkbenchStore store);

    // Writes each recording's audio into the store and puts its record first in `recordings`, in the given
    // order (the last one ends up first): its note as the recording's notes, its picture and application.
    // A recording whose id `recordings` holds already is not added again. The files the store holds come
    // back, to be removed (removeTaken) once an index that names them is written. A file the store cannot
    // take stays where it is; one that is not a recording of ours (not a WAV of that format, a link, a
    // FIFO, someone else's) is set aside beside it under a name no start-up looks for, and one without
    // samples is removed: each with a log line.
    QList<Taken> takeIn(const QList<KeptRecording> &kept, QList<WorkbenchRecordingData> &recordings) const;

    // Removes the files the store holds now, each with a log line.
    static void removeTaken(const QList<Taken> &taken);

    // What a file the intake set aside is renamed to, beside where it was.
    [[nodiscard]] static QString setAsideName(const QString &fileName) { return fileName + QStringLiteral(".unreadable"); }

private:
    WorkbenchStore m_store;
};
