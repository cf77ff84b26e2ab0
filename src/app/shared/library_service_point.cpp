// The one registered service point.
#include "app/shared/library_service_point.h"

namespace sv {

namespace {

TLibraryServicePoint* currentServicePoint = nullptr;

} // namespace

TLibraryServicePoint* ServicePoint()
{
    return currentServicePoint;
}

void SetServicePoint(TLibraryServicePoint* servicePoint)
{
    currentServicePoint = servicePoint;
}

} // namespace sv
