#pragma once

#include "core/AppContext.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

// A recording the Workbench takes in as it is, without comparing it: a dictation that a quit cut short (its
// note says that it was not transcribed), a hand-off still on its way when Quorvel quit, or a recording an
// earlier run left in the temporary folder. The file becomes the Workbench's: it goes once the store holds
// it, and stays where it is when the store cannot take it.
struct KeptRecording {
    QString audioPath;
    QString note; // the recording's notes in the Workbench; empty for a dictation whose road had ended
    std::optional<double> durationSeconds; // the recorder's; otherwise what the audio holds
    std::optional<QByteArray> windowPicture;
    std::optional<AppContext> context;
};

// Where the dictation pipeline hands recordings that went the offline road. The Workbench takes over the
// temporary copy it is given, including its removal.
class WorkbenchSink : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void addRecordingFromPipeline(QString audioPath, std::optional<QByteArray> windowPicture,
                                          std::optional<AppContext> context, double durationSeconds) = 0;
};
