#include "core/AppState.h"

// Stand-ins until the recording control lands.
void AppState::handleFnDown() {}
void AppState::handleFnUp(bool) {}
void AppState::cancelRecording() {}
void AppState::stopRecordingAndProcess() {}
