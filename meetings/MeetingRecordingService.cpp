#include "meetings/MeetingRecordingService.h"
#include "meetings/MeetingTranscriptionService.h"
