// Protocol errors caught by traps on several threads at once, each thread on connections of its own as the key
// watch and the paste are, under Xvfb: every trap sees the errors of its own display and no other, and none
// reaches Xlib's default handler, which would end the process.
#include <QTest>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

// Xlib last: its macros clash with Qt's names.
#include "platform/x11/XlibSupport.h"

class XErrorTrapDesktopTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void trapsOnSeveralThreadsCatchTheirOwnErrors()
    {
        constexpr int kThreads = 4;
        constexpr int kRounds = 200;
        std::atomic<int> unopened{0};
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&] {
                const DisplayPtr outerDisplay = openDisplay({}, nullptr);
                const DisplayPtr innerDisplay = openDisplay({}, nullptr);
                if (!outerDisplay || !innerDisplay) {
                    ++unopened;
                    return;
                }
                Display *outer = outerDisplay.get();
                Display *inner = innerDisplay.get();
                for (int round = 0; round < kRounds; ++round) {
                    XErrorTrap outerTrap(outer);
                    {
                        XErrorTrap innerTrap(inner);
                        XFreePixmap(inner, XAllocID(inner)); // an id no pixmap has
                        if (innerTrap.sync() != BadPixmap)
                            ++wrong;
                    }
                    if (outerTrap.sync() != 0)
                        ++wrong;
                    XFreePixmap(outer, XAllocID(outer));
                    if (outerTrap.sync() != BadPixmap)
                        ++wrong;
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QCOMPARE(unopened.load(), 0);
        QCOMPARE(wrong.load(), 0);
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::puts("SKIP: needs an X display (run under scripts/with-desktop)");
        return 77;
    }
    XInitThreads();
    QCoreApplication app(argc, argv);
    XErrorTrapDesktopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "XErrorTrapDesktop.moc"
