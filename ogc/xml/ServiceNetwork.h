#pragma once
// The service network properties every OGC layer and dataset element may hold.
#include <optional>

#include "ogc/servicenetwork.h"

class TiXmlElement;
class VxXmlParserContext;
class VxXmlSerializer;

void readServiceNetwork(VxXmlParserContext& ctx, const TiXmlElement* e, std::optional<VxOgcServiceNetwork>& out);
// What is set for url's service now, each property only when set.
void writeServiceNetwork(VxXmlSerializer& s, TiXmlElement* e, const VxString& url);
