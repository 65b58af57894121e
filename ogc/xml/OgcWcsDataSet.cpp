/*
 * Reads and writes the OgcWcsDataSet configuration element. parseElement checks the element name
 * and records the context's current reference. It then reads the data set properties, including
 * the required CoverageId and Url, and the service network settings, and builds a VxOgcWcsDataSet
 * from the params. toXml writes them back through the data set's accessors, leaving out values
 * that are empty or equal to the defaults it checks.
 */
#include "ogc/xml/OgcWcsDataSet.h"

#include <tinyxml.h>

#include "ogc/ogcwcsdataset.h"
#include "ogc/xml/ServiceNetwork.h"
#include "vx/xmlparser.h"
#include "vx/xmlserializer.h"

OgcWcsDataSetMetaData::~OgcWcsDataSetMetaData() = default;

VxRef<VxRefCnt> OgcWcsDataSetMetaData::parseElement(VxXmlParserContext& ctx, const TiXmlElement* e) {
    if (e->ValueStr() != "OgcWcsDataSet")
        return ctx.errorHandler().classElementMismatch(__FILE__, __LINE__, ctx, e, "OgcWcsDataSet");
    VxOgcWcsDataSetParams p;
    p.reference = ctx.currentReference();
    // Name, UserProperties, Crs and SuppressInitializationErrors go through the overload without
    // the required flag, unlike the service properties that follow.
    VxXmlParser::readProperty(ctx, e, "Name", "String", p.name, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "UserProperties", "AttributeSet", p.userProperties, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "Crs", "Crs", p.crs, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "SuppressInitializationErrors", "bool", p.suppressInitializationErrors,
                              __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "CoverageId", "String", p.coverageId, true, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "Password", "String", p.password, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "ThrowExceptions", "bool", p.throwExceptions, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "Timeout", "int", p.timeout, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "Url", "String", p.url, true, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "User", "String", p.user, false, __FILE__, __LINE__);
    VxXmlParser::readProperty(ctx, e, "Version", "String", p.version, false, __FILE__, __LINE__);
    readServiceNetwork(ctx, e, p.network);
    return VxRef<VxRefCnt>(new VxOgcWcsDataSet(p));
}

void VxOgcWcsDataSet::toXml(VxXmlSerializer& s, TiXmlElement* resources, TiXmlElement* parent,
                            const char* propertyName, const char*, bool isPublic) const {
    if (predefinedToXml(s, resources, parent, propertyName)) return;
    auto* e = new TiXmlElement("OgcWcsDataSet");
    if (isPublic) e->SetAttribute("Public", "true");
    s.writeAsResource(resources, parent, propertyName, e);
    const VxString n = name();
    if (!n.isEmpty()) s.saveStringProperty(e, "Name", n);
    // User properties are written as a nested AttributeSet only when the set exists and holds
    // entries.
    if (VxRef<VxAttributeSet> a = userProperties(); a && !a->empty())
        a->toXml(s, resources, e, "UserProperties", "AttributeSet", false);
    const VxRef<VxCrs> c = crs();
    // A null CRS, or one that compares equal to VxCrs::wgs84LongLat(), is left out.
    if (c && c != VxCrs::wgs84LongLat()) s.saveCrsProperty(e, "Crs", c);
    if (suppressInitializationErrors()) e->SetAttribute("SuppressInitializationErrors", "true");
    // CoverageId and Url are always written, which matches their required reads in parseElement.
    s.saveStringProperty(e, "CoverageId", coverageId());
    const VxString pw = password();
    if (!pw.isEmpty()) s.saveStringProperty(e, "Password", pw);
    if (throwExceptions_) e->SetAttribute("ThrowExceptions", "true");
    if (timeout_ != 10) e->SetAttribute("Timeout", timeout_);
    s.saveStringProperty(e, "Url", url());
    const VxString u = user();
    if (!u.isEmpty()) s.saveStringProperty(e, "User", u);
    const VxString v = version();
    // Version is left out only when it is exactly "1.1.1"; an empty version is still written.
    if (v != "1.1.1") s.saveStringProperty(e, "Version", v);
    writeServiceNetwork(s, e, url());
    s.addObject(this, e);
}
