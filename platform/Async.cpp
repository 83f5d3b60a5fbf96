#include "platform/Async.h"

QThreadPool &backgroundPool()
{
    // Deliberately never freed: at an exit without a quit (the display gone) the pool's work may still run,
    // and destroying the pool there would wait on it while the statics it uses go.
    static auto *const pool = new QThreadPool;
    static const bool drainedAtExit = [] {
        // Work still running when the application object goes (a cleanup of the Workbench, the text rules
        // of a dictation) ends first: otherwise it would run on while the process destroys the statics it
        // uses, such as the compiled text rules.
        qAddPostRoutine([] { pool->waitForDone(); });
        return true;
    }();
    Q_UNUSED(drainedAtExit);
    return *pool;
}
