#pragma once

#include "core/WorkbenchSink.h"

#include <QFile>

// A Workbench that keeps nothing: each dictation's recording is removed at once, so that runs of many
// dictations (benchmarks) leave no files behind. Header-only: the support library does not link the core.
class DiscardingWorkbench final : public WorkbenchSink
{
public:
    void addRecordingFromPipeline(QString audioPath, std::optional<QByteArray>, std::optional<AppContext>, double) override
    {
        QFile::remove(audioPath);
    }
};
