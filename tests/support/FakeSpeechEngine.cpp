#include "FakeSpeechEngine.h"

#include <qcoro/qcorosignal.h>

namespace {

class FakeLoadedEngine final : public LoadedSpeechEngine
{
public:
    FakeLoadedEngine(std::shared_ptr<FakeSpeechEngine::Script> script, std::shared_ptr<QList<QString>> paths,
                     std::shared_ptr<QList<SpeechDecodingOptions>> options)
        : m_script(std::move(script))
        , m_paths(std::move(paths))
        , m_options(std::move(options))
    {
    }

    QCoro::Task<Transcription> transcribe(QString wavPath, SpeechDecodingOptions options) override
    {
        m_paths->append(wavPath);
        m_options->append(options);
        co_return Transcription{m_script->texts, m_script->error};
    }

private:
    std::shared_ptr<FakeSpeechEngine::Script> m_script;
    std::shared_ptr<QList<QString>> m_paths;
    std::shared_ptr<QList<SpeechDecodingOptions>> m_options;
};

} // namespace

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
    co_return Creation{std::make_shared<FakeLoadedEngine>(m_script, m_paths, m_options), {}, location};
}

void FakeSpeechEngine::release()
{
    m_gate->closed = false;
    Q_EMIT m_gate->opened();
}
