#pragma once

#include "platform/AccessibilityReader.h"

#include <chrono>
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

    explicit AtspiAccessibilityReader(std::chrono::milliseconds budget = kDefaultBudget,
                                      std::chrono::milliseconds callTimeout = kDefaultCallTimeout);
    ~AtspiAccessibilityReader() override;

    [[nodiscard]] AccessibilitySnapshot readApplication(qint64 processId) override;

private:
    class Worker;
    std::shared_ptr<Worker> m_worker;
    std::chrono::milliseconds m_budget;
};
