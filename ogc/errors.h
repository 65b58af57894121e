/*
 * Expands one table into declarations of the error classes by passing each row to
 * VX_DECLARE_ERROR. Each class is named VxX followed by the row's first column, as errors.cpp
 * defines them and item.cpp throws VxXDimensionValue.
 */
#pragma once
// The module's errors, one row each: class, id, message template, number of arguments.
#include "vx/errors.h"

// Each template uses $1 up to the row's argument count; OgcApiNegotiationFailed takes three and
// uses $1 to $3. Two rows share the id "GetCapabilitiesXmlError", so an id does not always pick
// out one class.
#define VX_OGC_ERRORS(X) \
    X(IllegalValue, "IllegalValue", "Value \"$1\" is illegal in $2", 2) \
    X(PropertyFrozen, "PropertyFrozen", "The property \"$1\" can not be changed after the object has been initialized.", 1) \
    X(PropertyReadOnly, "PropertyReadOnly", "The property \"$1\" is read-only in this class.", 1) \
    X(NotSupported, "NotSupported", "$1 is not supported.", 1) \
    X(GetCapabilitiesXmlError, "GetCapabilitiesXmlError", "Error parsing GetCapabilites response, line $1: $2", 2) \
    X(WmsGetCapabilitiesXmlError, "GetCapabilitiesXmlError", "Error parsing WMS GetCapabilites response: $1", 1) \
    X(CswVersionNotSupported, "CswVersionNotSupported", "CS/W version $1 is not supported", 1) \
    X(RequestError, "RequestError", "Request '$1' to server '$2' failed.", 2) \
    X(OgcError, "OgcError", "$1", 1) \
    X(GenericException, "GenericException", "$1", 1) \
    X(OgcWcsError, "OgcWcsError", "$1", 1) \
    X(InvalidUrl, "InvalidUrl", "Invalid URL: $1", 1) \
    X(ServiceNegotiationFailed, "ServiceNegotiationFailed", "Failed to negotiate capabilities with service at: $1", 1) \
    X(OgcWmsError, "OgcWmsError", "$1", 1) \
    X(SharingViolation, "SharingViolation", "The $1 is owned by another object.", 1) \
    X(NullValue, "NullValue", "Value \"$1\" is null in $2.", 2) \
    X(WmtsServiceNegotiationFailed, "WmtsServiceNegotiationFailed", "$1: Failed to negotiate capabilities with WMTS service at: $2", 2) \
    X(OgcWmtsError, "OgcWmtsError", "$1: $2", 2) \
    X(DescribeCoverageResponseUnrecognized, "DescribeCoverageResponseUnrecognized", "Did not recognize describe coverage response ('$1').", 1) \
    X(DescribeCoverageFailed, "DescribeCoverageFailed", "Describe coverage request failed ('$1').", 1) \
    X(WcsVersionNotSupported, "WcsVersionNotSupported", "WCS version $1 is not supported.", 1) \
    X(WmsVersionNotSupported, "WmsVersionNotSupported", "WMS service version $1 is not supported", 1) \
    X(WmsServiceException, "WmsServiceException", "$1", 1) \
    X(DimensionValue, "DimensionValue", "Invalid dimension value \"$1\": $2", 2) \
    X(OgcApiNegotiationFailed, "OgcApiNegotiationFailed", "$1: Failed to negotiate with OGC API service at: $2: $3", 3)

// errors.cpp repeats each row's id and template as literals, so a row changed here must change
// there too.
VX_OGC_ERRORS(VX_DECLARE_ERROR)
