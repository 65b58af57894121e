#include "ogc/wmtscapabilities.h"

VxWmtsCapabilities::~VxWmtsCapabilities() = default;
