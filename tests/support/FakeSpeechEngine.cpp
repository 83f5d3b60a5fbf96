#include "FakeSpeechEngine.h"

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
    if (!m_creationError.isEmpty())
        co_return Creation{nullptr, m_creationError};
    co_return Creation{std::make_shared<FakeLoadedEngine>(m_script, m_paths, m_options), {}};
}
