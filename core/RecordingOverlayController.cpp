#include "core/RecordingOverlayController.h"

RecordingOverlayController::RecordingOverlayController(AppState *appState, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
{
}

void RecordingOverlayController::show() {}
void RecordingOverlayController::hide() {}
