#pragma once

#include "platform/AudioMerger.h"
#include "platform/SystemAudioCapture.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// The desktop's sound as a test drives it: hands out captures for the meeting recorder, fails their start
// when told, delivers packets to the running one on the test's thread and makes it fail by itself.
class FakeSystemAudio
{
public:
    FakeSystemAudio();
    ~FakeSystemAudio();

    [[nodiscard]] std::function<std::unique_ptr<SystemAudioCapture>()> factory();

    // The next start fails with this error.
    void failNextStart(SystemAudioCapture::StartError error);
    // To the running capture's chunk handler; false when none runs.
    bool deliver(const AudioChunk &chunk);
    // The running capture ends by itself with this error; false when none runs.
    bool fail(const QString &error);

    [[nodiscard]] int runningCount() const;
    [[nodiscard]] int startCount() const;
    [[nodiscard]] int stopCount() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// A merger that writes a recognisable file instead of encoding, or fails leaving part of a file behind.
class FakeAudioMerger final : public AudioMerger
{
public:
    static constexpr char kMergedMagic[] = "FAKE-M4A";

    // From now on every merge fails with this text, after writing a partial output.
    void failWith(std::optional<QString> error);
    [[nodiscard]] int mergeCount() const;

    // The output: the magic, then the two inputs' bytes.
    std::optional<QString> merge(const QString &micPath, const QString &systemPath, const QString &outputPath) override;
    // Of such an output: the longer of the two inputs, as their headers say.
    std::optional<double> durationOf(const QString &path) override;

private:
    mutable std::mutex m_mutex;
    std::optional<QString> m_error;
    int m_merges = 0;
};
