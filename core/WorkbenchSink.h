#pragma once

#include "core/AppContext.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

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
