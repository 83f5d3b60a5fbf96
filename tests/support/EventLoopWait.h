#pragma once

#include <QEventLoop>
#include <QTimer>

// Runs the event loop until `done` holds or `milliseconds` have passed; returns whether it holds. The loop
// sleeps until something happens, as the application's does, so posted work runs the moment it is posted:
// QTest::qWaitFor sleeps between looks (work waits up to 10 ms), and a loop of processEvents with a time
// limit never sleeps (it spins a core). For benchmarks, which time what they measure from its own callbacks.
template <typename Done>
bool runEventLoopUntil(Done done, int milliseconds)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    look.start(5);
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}
