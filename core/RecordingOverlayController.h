#pragma once

#include <QObject>

class AppState;

// Owns the floating recording overlay. Stand-in until the overlay lands: shows nothing.
class RecordingOverlayController : public QObject
{
    Q_OBJECT
public:
    explicit RecordingOverlayController(AppState *appState, QObject *parent = nullptr);

    void show();
    void hide();

    bool controlsVisible = false;
    bool isProcessing = false;

private:
    AppState *m_appState;
};
