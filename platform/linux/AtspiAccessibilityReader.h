#pragma once

#include "platform/AccessibilityReader.h"

#include <chrono>
#include <functional>
#include <memory>

// Reads the focused element through AT-SPI (libatspi). All AT-SPI calls run on one thread of the
// reader's own, with its own GLib main context, so that a hung application or accessibility bus never
// holds up the GUI thread for longer than the budget: readApplication() waits for the answer until the
// budget is spent and otherwise returns what the snapshot holds by then (nothing). Each call to an
// application gives up after the call time-out; the reading stops at the budget too.
//
// libatspi keeps its connection in process-wide state, so only one reader may exist at a time; a second
// one reports that there is no accessibility service.
class AtspiAccessibilityReader final : public AccessibilityReader
{
public:
    static constexpr std::chrono::milliseconds kDefaultBudget{150};
    static constexpr std::chrono::milliseconds kDefaultCallTimeout{100};
    // A warm-up may take this long, each of its calls as long as it needs within it.
    static constexpr std::chrono::milliseconds kWarmUpTimeout{3000};

    explicit AtspiAccessibilityReader(std::chrono::milliseconds budget = kDefaultBudget,
                                      std::chrono::milliseconds callTimeout = kDefaultCallTimeout);
    ~AtspiAccessibilityReader() override;

    [[nodiscard]] AccessibilitySnapshot readApplication(qint64 processId) override;

    // Makes this process's first contact with the application now, on the reader's thread and without the
    // budget: the first reads of an application can take longer than the budget (LibreOffice 340 ms, then
    // 100 ms, later reads 11 ms), and the first dictation into it would lose its context. It reads until a
    // read fits half the budget. `done` is called on the
    // reader's thread with whether the application answered (true at once for one already warm; false at
    // once, on the caller's thread, without a reader thread or for this process), or never when the reader
    // ends first. A read asked for meanwhile waits behind it, within its own budget as always.
    void warmUp(qint64 processId, std::function<void(bool answered)> done = {});

private:
    class Worker;
    std::shared_ptr<Worker> m_worker;
    std::chrono::milliseconds m_budget;
};
