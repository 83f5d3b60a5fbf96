#include "FakeSpeechEngine.h"

#include <qcoro/qcorosignal.h>

namespace {

class FakeLoadedEngine final : public LoadedSpeechEngine
{
public:
    FakeLoadedEngine(std::shared_ptr<FakeSpeechEngine::Script> script, std::shared_ptr<QList<QString>> paths,
                     std::shared_ptr<QList<SpeechDecodingOptions>> options, std::shared_ptr<FakeSpeechEngine::Runs> runs)
        : m_script(std::move(script))
        , m_paths(std::move(paths))
        , m_options(std::move(options))
        , m_runs(std::move(runs))
    {
    }

    QCoro::Task<Transcription> transcribe(QString wavPath, SpeechDecodingOptions options, std::stop_token stop) override
    {
        m_paths->append(wavPath);
        m_options->append(options);
        const FakeSpeechEngine::Script script = *m_script;
        const std::shared_ptr<FakeSpeechEngine::Runs> runs = m_runs;
        if (!runs->clock || runs->runTime <= Clock::Duration::zero())
            co_return Transcription{script.texts, script.error};

        const std::shared_ptr<FakeSpeechEngine::Run> run = runs->start(wavPath, stop);
        SleepCancellation cancellation;
        const std::stop_callback onStop(stop, [cancellation]() mutable { cancellation.cancel(); });
        bool completed = false;
        completed = co_await sleepFor(*runs->clock, runs->runTime, cancellation);
        run->finished = true;
        run->stopped = !completed;
        if (!completed)
            co_return Transcription{std::nullopt, QStringLiteral("Cancelled"), true};
        co_return Transcription{script.texts, script.error};
    }

private:
    std::shared_ptr<FakeSpeechEngine::Script> m_script;
    std::shared_ptr<QList<QString>> m_paths;
    std::shared_ptr<QList<SpeechDecodingOptions>> m_options;
    std::shared_ptr<FakeSpeechEngine::Runs> m_runs;
};

} // namespace

std::shared_ptr<FakeSpeechEngine::Run> FakeSpeechEngine::Runs::start(const QString &wavPath, const std::stop_token &stop)
{
    // A run asked to stop counts as ended: the real engine gives up at its next check.
    live.removeIf([](const auto &entry) { return entry.first->finished || entry.second.stop_requested(); });
    auto run = std::make_shared<Run>(Run{wavPath, int(live.size()) + 1, false, false});
    live.append({run, stop});
    all.append(run);
    return run;
}

QCoro::Task<SpeechEngine::Creation> FakeSpeechEngine::createEngine(SpeechEngineConfiguration configuration)
{
    m_configurations.append(configuration);
    // Read now: the test may change the script while this creation waits.
    const QString error = m_creationError;
    const auto location = m_location;
    for (const auto &[received, total] : std::as_const(m_progress)) {
        if (configuration.downloadProgress)
            configuration.downloadProgress(received, total);
    }
    const std::shared_ptr<FakeEngineGate> gate = m_gate;
    if (gate->closed)
        co_await qCoro(gate.get(), &FakeEngineGate::opened);
    if (!error.isEmpty())
        co_return Creation{nullptr, error, location};
    co_return Creation{std::make_shared<FakeLoadedEngine>(m_script, m_paths, m_options, m_runs), {}, location};
}

void FakeSpeechEngine::release()
{
    m_gate->closed = false;
    Q_EMIT m_gate->opened();
}
