#include "platform/Async.h"

QThreadPool &backgroundPool()
{
    static QThreadPool pool;
    return pool;
}
