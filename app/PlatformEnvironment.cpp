#include "app/PlatformEnvironment.h"

#include "platform/Clock.h"
#include "platform/TempFolder.h"
#include "platform/UserSettings.h"
#include "platform/whisper/ModelDownloader.h"
#include "platform/whisper/WhisperSpeechEngine.h"

#include <QSettings>

struct PlatformEnvironment::Owned {
    SystemClock clock;
    std::unique_ptr<QSettings> userDefaults = openUserSettings();
    ModelDownloader modelDownloader{ModelDownloader::defaultRepositoryUrl(), ModelDownloader::defaultCacheFolder()};
    WhisperSpeechEngine speechEngine{&modelDownloader};
};

PlatformEnvironment::PlatformEnvironment()
    : m_owned(std::make_unique<Owned>())
{
    m_env.clock = &m_owned->clock;
    m_env.userDefaults = m_owned->userDefaults.get();
    m_env.tempFolder = privateTempFolder();
    m_env.speechEngine = &m_owned->speechEngine;
}

PlatformEnvironment::~PlatformEnvironment() = default;
