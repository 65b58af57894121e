#include "ogc/imageanswer.h"

#include <istream>

#include "ogc/MemInput.h"

VxImageAnswer vxDecodeImageAnswer(const VxHttpResponse& response, const VxImageHandlerChoice& choose) {
    VxImageAnswer answer;
    answer.type = vxImageAnswerType(response);
    if (answer.type.isEmpty()) return answer;
    const bool image = VxString(response.contentType).startsWith("image", true);
    const VxRef<VxImageHandler> handler =
        image && choose ? choose(response.contentType) : VxImageHandler::getHandler(answer.type);
    if (!handler) {
        answer.outcome = VxImageAnswer::UnknownFormat;
        return answer;
    }
    MemInput buffer(response.data.data(), response.data.data() + response.data.size());
    std::istream in(&buffer);
    VxRef<VxRasterGeometry> raster = handler->read(in);
    if (raster && raster->raster()) {
        answer.outcome = VxImageAnswer::Decoded;
        answer.raster = raster;
    } else {
        answer.outcome = VxImageAnswer::Unreadable;
    }
    return answer;
}
