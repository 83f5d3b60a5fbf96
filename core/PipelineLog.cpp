#include "core/PipelineLog.h"

QUORVEL_LOGGING_CATEGORY(lcPipeline, "Pipeline")
