#include "FakeAccessibilityReader.h"

AccessibilitySnapshot FakeAccessibilityReader::readApplication(qint64 processId)
{
    requestedProcesses << processId;
    return applications.value(processId);
}
