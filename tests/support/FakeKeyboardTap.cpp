#include "FakeKeyboardTap.h"

bool FakeKeyboardTap::start()
{
    ++m_startCount;
    m_active = m_access;
    return m_active;
}

void FakeKeyboardTap::stop()
{
    ++m_stopCount;
    m_active = false;
    forgetRoleKey();
}
