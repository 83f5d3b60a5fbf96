#pragma once

// A Workbench state as the application starts it, on a store in a temporary folder, with a fake clock,
// audio player and microphone; and the stored recordings and pictures the tests start it on.

#include "core/AppEnvironment.h"
#include "platform/audio/WavFormat.h"
#include "ui/workbench/RecordingDetailModel.h"
#include "workbench/AudioPlaybackService.h"
#include "workbench/WorkbenchState.h"
#include "workbench/WorkbenchStore.h"

#include "FakeAudioPlayer.h"
#include "FakeClock.h"
#include "FakeMicrophone.h"
#include "TestEnvironment.h"

#include <QBuffer>
#include <QFile>
#include <QImage>

#include <memory>

class WorkbenchOnFakes
{
public:
    TestEnvironment environment;
    FakeClock clock;
    FakeAudioPlayer player;
    FakeMicrophone *microphone = nullptr; // the Workbench recorder's, once it made one
    std::unique_ptr<WorkbenchState> state;

    WorkbenchOnFakes()
    {
        m_appEnvironment.clock = &clock;
        m_appEnvironment.tempFolder = environment.path(QStringLiteral("runtime"));
        m_appEnvironment.audioPlayer = &player;
        m_appEnvironment.makeMicrophone = [this] {
            auto made = std::make_unique<FakeMicrophone>();
            microphone = made.get();
            return made;
        };
    }
    ~WorkbenchOnFakes() { state.reset(); }

    [[nodiscard]] QString storeFolder() const { return environment.path(QStringLiteral("store")); }

    // A stored recording made at `createdAt` whose audio file holds `frames` of silence, or that has no
    // audio file when `frames` is 0.
    [[nodiscard]] WorkbenchRecordingData stored(QDateTime createdAt, int frames = 1600) const
    {
        WorkbenchRecordingData data;
        data.id = QUuid::createUuid();
        data.audioPath = WorkbenchStore(storeFolder()).audioFolder() + u'/' + uuidString(data.id) + QStringLiteral(".wav");
        data.createdAt = std::move(createdAt);
        data.durationSeconds = double(frames) / 16000.0;
        if (frames > 0) {
            QFile file(data.audioPath);
            if (file.open(QIODevice::WriteOnly))
                file.write(pcmWavHeader(16000, 1, 16, quint32(frames * 2)) + QByteArray(frames * 2, '\0'));
        }
        return data;
    }

    // Starts the state on a store holding `recordings`; false when the store could not be written.
    [[nodiscard]] bool start(const QList<WorkbenchRecordingData> &recordings)
    {
        if (!WorkbenchStore(storeFolder()).saveRecordings(recordings))
            return false;
        WorkbenchServices services;
        services.environment = &m_appEnvironment;
        services.storeFolder = storeFolder();
        state = std::make_unique<WorkbenchState>(std::move(services));
        return state->recordings().size() == recordings.size();
    }

    // Each play gets a player of its own, as in the application.
    [[nodiscard]] RecordingDetailModel::PlayerFactory players()
    {
        return [this] { return std::make_unique<AudioPlaybackService>(player, clock); };
    }

    [[nodiscard]] static QByteArray jpeg(QSize size, QColor colour = Qt::darkCyan)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG");
        return bytes;
    }

private:
    AppEnvironment m_appEnvironment;
};
