/*
 * Ends the holder's tracking when a request dies; Forget needs PortDriver's full definition.
 */
#include "host/request.h"

#include "host/port_driver.h"

namespace orvane::host {

Request::~Request() {
    if (holder_ != nullptr) holder_->Forget(*this);
}

}  // namespace orvane::host
