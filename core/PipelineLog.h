#pragma once

#include "platform/Logging.h"

// The logger AppState shares between start-up and the dictation pipeline.
QUORVEL_DECLARE_LOGGING_CATEGORY(lcPipeline)
