#pragma once
// The typed outcome of an exchange, kept per thread for vxHttpLastOutcome().
#include "ogc/http/attempt.h"

namespace vxhttp {

extern thread_local VxHttpOutcome t_lastOutcome;
VxHttpOutcome outcomeOf(bool ok, const Attempt& a);

}  // namespace vxhttp
