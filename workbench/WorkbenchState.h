#pragma once

#include "core/WorkbenchSink.h"

class AppState;

// The Workbench's observable state. Stand-in until the Workbench lands: it takes over the recordings the
// dictation pipeline hands it and removes them, as the real one does once it has stored its own copy.
class WorkbenchState : public WorkbenchSink
{
    Q_OBJECT
public:
    explicit WorkbenchState(AppState *appState, QObject *parent = nullptr);

    void addRecordingFromPipeline(QString audioPath, std::optional<QByteArray> windowPicture,
                                  std::optional<AppContext> context, double durationSeconds) override;

private:
    AppState *m_appState;
};
