#include "services/BackendDictateService.h"

BackendDictateService::BackendDictateService(QObject *parent)
    : QObject(parent)
{
}

BackendDictateService::~BackendDictateService() = default;
