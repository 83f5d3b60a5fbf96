#include "platform/Async.h"

QThreadPool &backgroundPool()
{
    static QThreadPool pool;
    static const bool drainedAtExit = [] {
        // Work still running when the application object goes (a cleanup of the Workbench, the text rules
        // of a dictation) ends first: otherwise it would run on while the process destroys the statics it
        // uses, such as the compiled text rules.
        qAddPostRoutine([] { pool.waitForDone(); });
        return true;
    }();
    Q_UNUSED(drainedAtExit);
    return pool;
}
