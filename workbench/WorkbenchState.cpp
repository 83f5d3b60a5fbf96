#include "workbench/WorkbenchState.h"

#include <QFile>

WorkbenchState::WorkbenchState(AppState *appState, QObject *parent)
    : WorkbenchSink(parent)
    , m_appState(appState)
{
}

void WorkbenchState::addRecordingFromPipeline(QString audioPath, std::optional<QByteArray>, std::optional<AppContext>,
                                              double)
{
    QFile::remove(audioPath); // the copy is ours now; a failed removal is ignored
}
