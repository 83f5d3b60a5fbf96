#pragma once

// The session record belongs to the authentication client; services name it from here.
#include "platform/AuthSession.h"
