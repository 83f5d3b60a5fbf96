#pragma once

#include <QObject>

// Has the backend transcribe a meeting with speakers. Stand-in until the meetings subsystem lands.
class MeetingTranscriptionService : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
};
