#pragma once
// An HTTP answer that should hold a map image or a tile, turned into a raster; one rule
// for the WMS and the WMTS layers.
#include <functional>
#include <string>

#include "ogc/http/answer.h"
#include "vx/imagehandler.h"
#include "vx/rastergeometry.h"

struct VxImageAnswer {
    enum Outcome {
        NotImage,       // neither image/* nor a generic binary answer with an image signature
        UnknownFormat,  // no handler for it
        Unreadable,     // its handler could not read it
        Decoded,
    };
    Outcome outcome = NotImage;
    VxString type;                   // as vxImageAnswerType gives it
    VxRef<VxRasterGeometry> raster;  // with its raster when Decoded, null otherwise
};

// Picks the handler of an image/* answer from its whole content type.
using VxImageHandlerChoice = std::function<VxRef<VxImageHandler>(const std::string& contentType)>;

// A generic binary answer is decoded as its signature says; an image/* one with the handler
// choose gives, or without a choice with the one for its subtype.
VxImageAnswer vxDecodeImageAnswer(const VxHttpResponse& response, const VxImageHandlerChoice& choose = nullptr);
