#pragma once

#include "platform/AccessibilityReader.h"

#include <QHash>
#include <QList>

// Accessibility answers per process, set by the test; unknown processes expose nothing (status 0).
class FakeAccessibilityReader final : public AccessibilityReader
{
public:
    QHash<qint64, AccessibilitySnapshot> applications;
    QList<qint64> requestedProcesses;

    [[nodiscard]] AccessibilitySnapshot readApplication(qint64 processId) override;
};
